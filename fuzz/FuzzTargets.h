#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The fuzzing entry points, one per input format. Each returns 0 and ends
// the process through FuzzCheck when a property breaks, so that libFuzzer
// records the input and the replay test fails on it.
int FuzzListParser(const std::uint8_t* data, std::size_t size);
int FuzzReplyReader(const std::uint8_t* data, std::size_t size);
int FuzzProfileFile(const std::uint8_t* data, std::size_t size);
int FuzzDecimalText(const std::uint8_t* data, std::size_t size);
int FuzzMlsdParser(const std::uint8_t* data, std::size_t size);
int FuzzUpdateAnswer(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    const char* Name; // also the folder of its corpus and regressions
    int (*Run)(const std::uint8_t*, std::size_t);
};

inline constexpr FuzzTarget FuzzTargets[] = {
    {"list_parser", FuzzListParser},
    {"reply_reader", FuzzReplyReader},
    {"profile_file", FuzzProfileFile},
    {"decimal_text", FuzzDecimalText},
    {"mlsd_parser", FuzzMlsdParser},
    {"update_answer", FuzzUpdateAnswer},
};

inline void FuzzCheck(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}
