// An SCL program (the whole input) run under an instruction budget. Only the general
// category of statements is allowed, so that no program reaches files, ports, dialogs or
// other processes whatever its text names. A run ends or reports an error; nothing else
// may leave it, and a failed run always says why.
#include <string>

#include "fuzz/fuzzsupport.h"
#include "tests/robustness/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gcodeTable program("FUZZ");
    program.setText(std::string(reinterpret_cast<const char*>(data), size));
    gprogramReference reference(&program);
    robust::boundedTask task(reference);
    task.budget = 20000;
    int result = -1;
    try {
        result = task.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run() threw %s\n", e.what());
        FUZZ_CHECK(!"run() threw");
    }
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0) FUZZ_CHECK(!task.errors.empty());
    return 0;
}
