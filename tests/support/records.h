// The records of an App and their save flags as a test arranges and reads them: App lets only the library's
// functions change them, and a test sets up the records it starts from through this (header only).
//
//   vntest::records(app).meta["/f/a.jpg"].stars = 3;
#pragma once

#include "app/library/records_access.h"

namespace vntest {

inline vn::Records& records(vn::App& app) { return vn::RecordsAccess::of(app); }
inline const vn::Records& records(const vn::App& app) { return app.records(); }

}  // namespace vntest
