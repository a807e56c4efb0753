// A certificate pool from a side's loaded CA texts, item by item: every certificate block that
// parses is added; a text that adds nothing gets the warning "Falied to load CA certificate
// file: %s." (no error line), appended to WARNINGS for the caller to report, and the loop goes
// on. The pool is returned even when empty.
#pragma once

#include "common/openssl.h"
#include <vector>

#include "common/reporter.h"
#include "config/model.h"

namespace fg {

X509StorePtr buildCAPool(const List<CertItem>& items, std::vector<Warning>& warnings);

}  // namespace fg
