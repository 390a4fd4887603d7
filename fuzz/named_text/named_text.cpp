// Texts that name what the system spells, as the windows and the log file read them: the
// first byte picks the system's character set, the rest is a marked text (its names' bytes
// come from the system, its other bytes from peers, programs and users). Every reading is
// well-formed UTF-8 without a line break past ASCII; a name marked by the program reads
// back as the bytes it was given, whatever they are.
#include <string>
#include <string_view>

#include "foundation/gnamedtext.h"
#include "fuzz/fuzzsupport.h"
#include "platform/systemtext.h"

namespace {

constexpr const char* characterSets[] = {"UTF-8", "KOI8-R", "CP1252", "EUC-JP"};

bool isWellFormedUtf8(const std::string& text) {
    std::string again;
    platform::setSystemCharacterSet("UTF-8");
    platform::appendSystemTextAsUtf8(text, again);
    return again == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* set = characterSets[data[0] % std::size(characterSets)];
    const gstr input{std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)};

    platform::setSystemCharacterSet(set);
    std::string read;
    gnamedText::appendUtf8(input, read);
    FUZZ_CHECK(isWellFormedUtf8(read));
    for (const std::string_view lineBreak : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        FUZZ_CHECK(read.find(lineBreak) == std::string::npos);

    const gstr unmarked = gnamedText::unmarked(input);
    FUZZ_CHECK(unmarked.length() == input.length());
    FUZZ_CHECK(unmarked.view().find_first_of("\x0E\x0F") == std::string_view::npos);
    FUZZ_CHECK(gnamedText::withoutMarks(input).length() <= input.length());

    // Whatever else a text holds, the name the program marked comes back with only its mark
    // bytes replaced.
    const gnamedText named = gnamedText::format(input, {gsystemName(input), input});
    const gstr once = gnamedText::withoutMarks(gnamedText::format(gstr("^1"), {gsystemName(input)}).marked());
    FUZZ_CHECK(once == unmarked);
    std::string readNamed;
    gnamedText::appendUtf8(named.marked(), readNamed);
    FUZZ_CHECK(isWellFormedUtf8(readNamed));
    platform::setSystemCharacterSet(nullptr);
    return 0;
}
