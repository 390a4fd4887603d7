// For foundation's own tests, which cannot reach the station keyword table: while the
// object lives, the keyword parsers of gstr know the few words it was given, with their
// fixed ids (letter case ignored). Tests only.
#pragma once

#include <initializer_list>
#include <vector>

#include "foundation/gstr.h"

class testKeywords {
public:
    struct word {
        const char* text;
        int id;
    };

    explicit testKeywords(std::initializer_list<word> words) {
        table() = words;
        gsetKeywordLookup(lookup);
    }
    ~testKeywords() {
        gsetKeywordLookup(nullptr);
        table().clear();
    }
    testKeywords(const testKeywords&) = delete;
    testKeywords& operator=(const testKeywords&) = delete;

private:
    static std::vector<word>& table() {
        static std::vector<word> words;
        return words;
    }
    static int lookup(const gstr& text) {
        gstr upper;
        upper.assignFrom(text);
        for (int32_t i = 0; i < upper.length(); ++i)
            upper[i] = static_cast<char>(gtoUpper(static_cast<unsigned char>(upper[i])));
        for (const word& w : table())
            if (upper == w.text) return w.id;
        return -1;
    }
};
