// gnamedString: a station PARAMETER, a text that operators and programs set and that
// registers follow. It starts from its DEFAULT, or from the value stored for the station
// when one differs from the DEFAULT. gparameterSource is the link by which a register's
// PARAMETER source follows one parameter; the parameter tells its followers on the work
// queue's executor after every change.
#pragma once

#include <cstdint>

#include "foundation/gmutex.h"
#include "foundation/gstr.h"
#include "station/gdatabaseobject.h"

class gnamedString;

// The follower part of a register PARAMETER source.
class gparameterSource {
public:
    gparameterSource() noexcept = default;
    virtual ~gparameterSource();
    gparameterSource(const gparameterSource&) = delete;
    gparameterSource& operator=(const gparameterSource&) = delete;

    // The parameter's value changed (or was set for the first time).
    virtual void parameterChanged(gnamedString& parameter) = 0;

    // PARAMETER <name>: follows that parameter (a placeholder while it is not defined yet).
    // 0; 2 another keyword; 3 an empty or composite name, or parameters are not available;
    // 4 given twice.
    int parseParameterKeyword(int id, const gstr& value);
    int hasParameter() const noexcept { return parameter != nullptr; }

    gnamedString* parameter = nullptr;  // not owned
    gparameterSource* next = nullptr;   // the parameter's next follower
};

class gnamedString : public gdatabaseObject {
public:
    gnamedString();
    ~gnamedString() override;

    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    // A copy of the value (null until the definition's END).
    void get(gstr& out);
    // Takes the text over, stores it for the station when it differs from the DEFAULT
    // (else drops the stored one) and tells the followers.
    void set(gstr& text);
    void set(const gstr& text);

    // Links a follower at the head of the list.
    void addListener(gparameterSource* listener);
    void removeListener(gparameterSource* listener);
    gparameterSource* firstListener();

    // Tells every follower now; the work item does this on the executor.
    void notifyListeners();

    gstr value;
    gstr defaultValue;
    gmutex mutex;
    gparameterSource* listeners = nullptr;

    // Makes PARAMETER objects available to the station file.
    static void installKind();

private:
    void postNotification();
};

// The values of the station's parameters kept between runs, under the key of the open
// station file's name. A read gives 1 and the text when a value is stored.
int readStoredParameter(gstr& out, const char* parameterName);
void writeStoredParameter(const gstr& text, const char* parameterName);
void deleteStoredParameter(const char* parameterName);
