/*
 * Turns the C library's locale data into a LocaleFormats. readLocaleFormats loads a locale, copies
 * its radix character and names, and hands its date and time formats to deriveDateTimeParts, which
 * has splitFormat cut them into pieces and reads order, separators and leading zeros from the
 * sequence. localeFormats answers with the override if there is one, else with the environment's
 * formats, which it reads once and keeps. The override and the kept formats are shared between
 * threads under one mutex; the reading and deriving functions work on their own data and the
 * caller's.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

// One piece of a strftime format: literal text, or a conversion with its padding flag.
struct FormatPiece {
    char conversion = 0;   // 0 for literal text
    char flag = 0;         // '-', '_', '0' or 0
    std::string text;      // the literal text
};

// Splits a strftime format into pieces, expanding the composite conversions that locales
// use in their date and time formats.
void splitFormat(const std::string& format, std::vector<FormatPiece>& pieces, int depth = 0) {
    size_t i = 0;
    // Joins neighbouring texts into one piece, also across the edge of an expanded conversion,
    // since the recursion appends to the same vector.
    auto literal = [&](const std::string& text) {
        if (!pieces.empty() && pieces.back().conversion == 0)
            pieces.back().text += text;
        else
            pieces.push_back(FormatPiece{0, 0, text});
    };
    while (i < format.size()) {
        char c = format[i];
        // A '%' that ends the format has no conversion and stays as text.
        if (c != '%' || i + 1 >= format.size()) {
            literal(std::string(1, c));
            ++i;
            continue;
        }
        ++i;
        char flag = 0;
        while (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0' ||
                                     format[i] == '^' || format[i] == '#')) {
            // Of several padding flags the last one wins. '^' and '#' concern letter case, not
            // padding, so they are passed over: "%^-d" gives 'd' with '-'.
            if (format[i] != '^' && format[i] != '#') flag = format[i];
            ++i;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
        // The format ended after flags, a width or a modifier, so there is no conversion to
        // record.
        if (i >= format.size()) break;
        char conversion = format[i++];
        const char* expansion = nullptr;
        switch (conversion) {
        case 'D': expansion = "%m/%d/%y"; break;
        case 'F': expansion = "%Y-%m-%d"; break;
        case 'T': expansion = "%H:%M:%S"; break;
        case 'R': expansion = "%H:%M"; break;
        case 'r': expansion = "%I:%M:%S %p"; break;
        // The continue goes on with the while loop, so an escaped character becomes text and no
        // conversion piece is added.
        case '%': literal("%"); continue;
        case 'n': literal("\n"); continue;
        case 't': literal("\t"); continue;
        default: break;
        }
        if (expansion) {
            // The expansions hold simple conversions and text, so one level of recursion is enough
            // for them; the depth bounds it in any case.
            if (depth < 2) splitFormat(expansion, pieces, depth + 1);
            continue;
        }
        pieces.push_back(FormatPiece{conversion, flag, {}});
    }
}

// 'd', 'm', 'y' for the conversions that show a day, a month or a year; 0 otherwise.
char dateField(char conversion) {
    switch (conversion) {
    case 'd': case 'e': return 'd';
    case 'm': case 'b': case 'B': case 'h': return 'm';
    case 'y': case 'Y': case 'C': case 'G': case 'g': return 'y';
    default: return 0;
    }
}

std::string langinfo(nl_item item, locale_t locale) {
    // The text belongs to the C library and may change with a later call or go with the locale
    // object, so a copy is returned.
    const char* text = nl_langinfo_l(item, locale);
    return text ? std::string(text) : std::string();
}

// A locale object for the categories in mask, from the named locale, or the C locale
// when the named one cannot be loaded.
struct LocaleHandle {
    locale_t handle = nullptr;
    LocaleHandle(int mask, const char* name) {
        // An empty name makes newlocale follow the environment variables. With no base locale, the
        // categories outside the mask come from the C locale.
        handle = newlocale(mask, name, nullptr);
        if (!handle) handle = newlocale(mask, "C", nullptr);
    }
    ~LocaleHandle() {
        if (handle) freelocale(handle);
    }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
};

// Guards g_override and g_environment; hold it for reading as well as for writing.
std::mutex g_mutex;
std::optional<LocaleFormats> g_override;
std::optional<LocaleFormats> g_environment;

}  // namespace

// For "%d.%m.%Y" the pieces are d, ".", m, "." and Y: order grows to "dmy", the first "." becomes
// the separator and dateOrder is 1. What a format does not settle is left in out as the caller set
// it, so out must hold usable values beforehand.
void deriveDateTimeParts(const std::string& dateFormat, const std::string& timeFormat,
                         LocaleFormats& out) {
    std::vector<FormatPiece> pieces;
    splitFormat(dateFormat, pieces);
    std::string order;        // the date fields in the order the format shows them
    std::string separator;
    bool separatorDone = false;
    for (const FormatPiece& piece : pieces) {
        if (piece.conversion == 0) {
            // Only text between the first and the second date field counts. "%Y. %m. %d." gives ".
            // ", and the final "." is ignored.
            if (order.size() == 1 && !separatorDone) separator += piece.text;
            continue;
        }
        char field = dateField(piece.conversion);
        // Weekdays and other conversions that are no date field are skipped, and so is a field
        // seen before, so the first showing of a field decides its leading zero.
        if (field == 0 || order.find(field) != std::string::npos) continue;
        if (order.size() == 1) separatorDone = true;
        order += field;
        if (field == 'd') {
            // %d pads with a zero unless a flag says otherwise, while %e pads with a space and
            // needs the '0' flag to show a zero.
            if (piece.conversion == 'd')
                out.dayLeadingZero = (piece.flag == '-' || piece.flag == '_') ? 0 : 1;
            else
                out.dayLeadingZero = piece.flag == '0' ? 1 : 0;
        } else if (field == 'm' && piece.conversion == 'm') {
            // A month shown by name does not come here and leaves the flag as it was.
            out.monthLeadingZero = (piece.flag == '-' || piece.flag == '_') ? 0 : 1;
        }
    }
    if (!order.empty()) {
        if (order[0] == 'y')
            out.dateOrder = 2;
        else if (order[0] == 'd')
            out.dateOrder = 1;
        else
            out.dateOrder = 0;
    }
    // Without a second field the gathered text separates nothing. "%Y%m%d" has no text between its
    // fields, so the old separator stays.
    if (separatorDone && !separator.empty()) out.dateSeparator = separator;

    pieces.clear();
    splitFormat(timeFormat, pieces);
    bool afterHour = false;
    std::string timeSeparator;
    for (const FormatPiece& piece : pieces) {
        if (piece.conversion == 0) {
            if (afterHour) timeSeparator += piece.text;
            continue;
        }
        // The first conversion after the hour closes the separator: "%H:%M:%S" stops at %M with
        // ":", and "%H%M" stops there with nothing to store.
        if (afterHour) {
            if (!timeSeparator.empty()) out.timeSeparator = timeSeparator;
            break;
        }
        switch (piece.conversion) {
        case 'H': case 'I':
            out.hourLeadingZero = (piece.flag == '-' || piece.flag == '_') ? 0 : 1;
            afterHour = true;
            break;
        case 'k': case 'l':
            out.hourLeadingZero = piece.flag == '0' ? 1 : 0;
            afterHour = true;
            break;
        default:
            break;
        }
    }
}

LocaleFormats readLocaleFormats(const char* name) {
    if (!name) name = "";
    LocaleFormats formats;
    {
        LocaleHandle numeric(LC_NUMERIC_MASK, name);
        // If there is no locale object or its radix is empty, the default "." stays.
        if (numeric.handle) {
            std::string radix = langinfo(RADIXCHAR, numeric.handle);
            if (!radix.empty()) formats.decimalSeparator = radix;
        }
    }
    LocaleHandle time(LC_TIME_MASK, name);
    if (!time.handle) return formats;
    deriveDateTimeParts(langinfo(D_FMT, time.handle), langinfo(T_FMT, time.handle), formats);
    // The C library counts the week from Sunday; the program's lists start on Monday.
    static const nl_item days[7] = {DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, DAY_1};
    static const nl_item shortDays[7] = {ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5,
                                         ABDAY_6, ABDAY_7, ABDAY_1};
    static const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                       MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item shortMonths[12] = {ABMON_1, ABMON_2, ABMON_3,  ABMON_4,
                                            ABMON_5, ABMON_6, ABMON_7,  ABMON_8,
                                            ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (int i = 0; i < 7; ++i) {
        formats.dayNames[i] = langinfo(days[i], time.handle);
        formats.shortDayNames[i] = langinfo(shortDays[i], time.handle);
    }
    for (int i = 0; i < 12; ++i) {
        formats.monthNames[i] = langinfo(months[i], time.handle);
        formats.shortMonthNames[i] = langinfo(shortMonths[i], time.handle);
    }
    return formats;
}

// Returns a copy made under the lock, so a caller keeps one consistent set while another thread
// changes the override. The first reading of the environment also happens under the lock, so it is
// done once.
LocaleFormats localeFormats() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_override) return *g_override;
    if (!g_environment) g_environment = readLocaleFormats("");
    return *g_environment;
}

// Copies the formats, so the caller's object may go afterwards. Clearing the override leaves the
// kept environment formats in place; they are not read again.
void setLocaleFormats(const LocaleFormats* formats) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (formats)
        g_override = *formats;
    else
        g_override.reset();
}

}  // namespace platform
