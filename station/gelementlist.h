// gelementList: the elements that an object's keyword lines open one by one (the response
// and error elements of a command and reply template, for example). Each element is a
// nested station object that receives the following lines until its own END.
//
// The element class supplies what the list needs of it:
//   static Element* create(int kindId, Context context);  // null: kind not allowed here
//   gelementList* list;                                    // filled in by the list
//   Value value;                                           // the value every element shares
#pragma once

#include <memory>

#include "foundation/gstr.h"
#include "station/gkeyword.h"
#include "station/gobjectarray.h"
#include "station/gstationobject.h"

template <class Element, class Context, class Value>
class gelementList {
public:
    gelementList(gstationObject& owningObject, Context factoryContext, Value sharedValue)
        : owner(owningObject), context(factoryContext), value(sharedValue) {}
    gelementList(const gelementList&) = delete;
    gelementList& operator=(const gelementList&) = delete;

    // The value is exactly one keyword naming the element's kind. The new element joins
    // the list and becomes the owner's open child: 0. A value that is not one keyword, or
    // a kind the factory refuses: 3.
    int readElementKeyword(const gstr& text) {
        stationKeywordTable();  // the word parser below needs the table installed
        int kindId = -1;
        if (gparseKeywordId(text.c_str(), kindId) != 1) return gstationObject::badValue;
        std::unique_ptr<Element> element(Element::create(kindId, context));
        if (!element) return gstationObject::badValue;
        element->list = this;
        element->value = value;
        Element* added = elements.push(std::move(element));
        owner.child = added;
        return gstationObject::accepted;
    }

    gstationObject& owner;
    Context context;
    gobjectArray<Element> elements;
    Value value;
};
