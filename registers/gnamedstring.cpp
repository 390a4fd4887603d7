#include "registers/gnamedstring.h"

#include <cstdint>
#include <string>

#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "platform/registry.h"
#include "registers/gregisterdata.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

std::string parameterKey() {
    std::string path(gregistryKey::programKey);
    path += "\\Parameters\\";
    gstr station = registerDataStationName();
    path.append(station.data(), static_cast<size_t>(station.length()));
    return path;
}

// Tells the followers when it runs, so that a follower linked after the change was posted
// (a register defined after its parameter) still gets the value.
class grequestParameterChanged : public grequest {
public:
    explicit grequestParameterChanged(gnamedString* parameter) : parameter(parameter) {}
    void execute() override { parameter->notifyListeners(); }

    gnamedString* parameter;
};

gdatabaseObject* makeParameter() { return new gnamedString; }

}  // namespace

// --- the stored values

int readStoredParameter(gstr& out, const char* parameterName) {
    // The text's bytes as a binary value; a value of another type is not ours.
    auto v = platform::RegistryStore::instance().getValue(platform::RegistryRoot::localMachine, parameterKey(),
                                                         parameterName ? parameterName : "");
    if (!v || v->type != platform::RegistryType::binary || v->data.size() > static_cast<size_t>(INT32_MAX)) return 0;
    gstr text(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(v->data.size()));
    if (text.isNull()) text.assign("", 0);
    out.take(text);
    return 1;
}

void writeStoredParameter(const gstr& text, const char* parameterName) {
    platform::RegistryStore::instance().setValue(platform::RegistryRoot::localMachine, parameterKey(),
                                                 parameterName ? parameterName : "", platform::RegistryType::binary,
                                                 text.isNull() ? "" : text.data(), static_cast<size_t>(text.length()));
}

void deleteStoredParameter(const char* parameterName) {
    platform::RegistryStore::instance().deleteValue(platform::RegistryRoot::localMachine, parameterKey(),
                                                    parameterName ? parameterName : "");
}

// --- followers

gparameterSource::~gparameterSource() {
    if (parameter) parameter->removeListener(this);
}

int gparameterSource::parseParameterKeyword(int id, const gstr& value) {
    if (id != keywordParameter) return gstationObject::unknownKeyword;
    if (parameter) return gstationObject::givenTwice;
    gstr name;
    const char* after = nullptr;
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return gstationObject::badValue;
    gobjectKind& kind = gobjectKind::parameter();
    if (!kind.isAvailable()) return gstationObject::badValue;
    auto* found = static_cast<gnamedString*>(kind.table.crossReference(name, gundefinedObjects));
    if (!found) return gstationObject::badValue;
    parameter = found;
    found->addListener(this);
    return gstationObject::accepted;
}

// --- the parameter

gnamedString::gnamedString() = default;

gnamedString::~gnamedString() {
    // Followers that outlive the parameter (the tables are emptied in any order) must not
    // reach back into it. Nothing else uses a parameter that is being destroyed, so the
    // mutex is not taken (it may be destroyed at process exit, after thread-local state).
    for (gparameterSource* p = listeners; p;) {
        gparameterSource* next = p->next;
        p->parameter = nullptr;
        p->next = nullptr;
        p = next;
    }
    listeners = nullptr;
}

gobjectKind* gnamedString::getKind() const { return &gobjectKind::parameter(); }

int gnamedString::parseKeyword(int id, const gstr& value) {
    if (id == keywordDefault) return gstationObject::readTextItem(defaultValue, value);
    return gdatabaseObject::parseKeyword(id, value);
}

void gnamedString::end() {
    gdatabaseObject::end();
    if (defaultValue.isNull()) defaultValue.assign("", 0);
    gstr stored;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        if (readStoredParameter(stored, name.c_str())) {
            value.take(stored);
        } else {
            value.assignFrom(defaultValue);
            if (value.isNull()) value.assign("", 0);
        }
    }
    postNotification();
}

void gnamedString::get(gstr& out) {
    gstr copy;
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        if (!value.isNull()) copy.assignFrom(value);
    }
    out.take(copy);
}

void gnamedString::set(gstr& text) {
    {
        gmutexLock hold(mutex, gtimeout::infinite);
        value.take(text);
        if (value.isNull()) value.assign("", 0);
        if (value.compare(defaultValue) != 0) {
            writeStoredParameter(value, name.c_str());
        } else {
            deleteStoredParameter(name.c_str());
        }
    }
    postNotification();
}

void gnamedString::set(const gstr& text) {
    gstr copy;
    copy.assignFrom(text);
    set(copy);
}

void gnamedString::addListener(gparameterSource* listener) {
    gmutexLock hold(mutex, gtimeout::infinite);
    listener->next = listeners;
    listeners = listener;
}

void gnamedString::removeListener(gparameterSource* listener) {
    gmutexLock hold(mutex, gtimeout::infinite);
    for (gparameterSource** p = &listeners; *p; p = &(*p)->next) {
        if (*p == listener) {
            *p = listener->next;
            break;
        }
    }
    listener->next = nullptr;
    listener->parameter = nullptr;
}

gparameterSource* gnamedString::firstListener() {
    gmutexLock hold(mutex, gtimeout::infinite);
    return listeners;
}

void gnamedString::notifyListeners() {
    // The list changes only while a station is built or emptied, never while the
    // executor runs, so it is walked without the mutex: a follower reads the value
    // through get, which takes it.
    for (gparameterSource* p = firstListener(); p; p = p->next) p->parameterChanged(*this);
}

void gnamedString::postNotification() { gworkQueue::instance().post(new grequestParameterChanged(this)); }

void gnamedString::installKind() { gobjectKind::parameter().setFactory(makeParameter); }
