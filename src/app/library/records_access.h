// The library's way to change the records: App keeps them private and lets this struct reach them. Only the
// library's files that change the records (record_edits.cpp, and folder.cpp for the opening and the saves) and
// the test support library include this header; every other file reads them through App::records().
#pragma once

#include "app/app.h"

namespace vn {

struct RecordsAccess {
    static Records& of(App& app) { return app.records_; }
};

}  // namespace vn
