// Fuzz target: system/window_size.txt on arbitrary content; the choice is 0 or
// 1 and the file is left holding exactly it.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("system/window_size.txt", data, size);
    int choice = LoadWindowSize();
    FuzzCheck(choice == 0 || choice == 1, "window size outside 0..1");
    FuzzCheck(ReadOutputFile("system/window_size.txt") == std::to_string(choice) + "\n",
              "the file does not hold the choice");
    FuzzCheck(LoadWindowSize() == choice, "the rewritten file reads differently");
    return 0;
}
