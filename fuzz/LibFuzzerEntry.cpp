#include "FuzzTargets.h"

// Built once per fuzzer, with TARNWELL_FUZZ_TARGET naming its entry point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return TARNWELL_FUZZ_TARGET(data, size);
}
