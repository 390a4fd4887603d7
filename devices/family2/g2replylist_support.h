// A reply list built from element lines as a template gives them, with the tables and the
// scope its elements are declared in: what tests, benchmarks and fuzz targets of reply
// matching share.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "devices/family2/g2elementdata.h"
#include "devices/family2/gmessagematch.h"
#include "station/gkeywordids.h"

class g2replyListBuilder {
public:
    using Line = std::pair<int, const char*>;

    g2replyListBuilder() {
        scope.valueNames = &valueNames;
        scope.errorCodes = &errorCodes;
        scope.dataNames = &dataNames;
    }

    // Appends an element of the kind made from the lines and END: 0, or the first refusal
    // (the element is then dropped); -1 when the list cannot hold the kind.
    int add(int kind, std::initializer_list<Line> lines) { return addLines(kind, lines); }
    // The same from any range of (keyword id, value) pairs.
    template <class Lines>
    int addLines(int kind, const Lines& lines) {
        std::unique_ptr<g2serialElement> e = gcreateSerialElement(kind, scope, static_cast<int32_t>(list.size()));
        if (!e) return -1;
        for (const auto& [id, value] : lines) {
            const int result = e->parseKeyword(id, gstr(value));
            if (result != gstationObject::accepted) return result;
        }
        const int ended = e->parseKeyword(keywordEnd, gstr(""));
        if (ended != gstationObject::finished) return ended;
        list.push_back(std::move(e));
        return 0;
    }

    g2valueNameTable valueNames;
    g2errorCodeTable errorCodes;
    g2replyDataNameTable dataNames;
    g2replyScope scope;
    g2elementList list;
};
