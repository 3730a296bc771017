# tarnwell_add_test(NAME SOURCES file... LIBS lib... [LABELS label...])
# One Qt Test executable per unit, registered with CTest under its own name.
function(tarnwell_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tarnwell_common Qt6::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARNWELL_LISTINGS_DIR=${PROJECT_SOURCE_DIR}/tests/ftp/data/listings")
endfunction()
