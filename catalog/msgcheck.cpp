#include "catalog/msgcheck.h"

#include <cstdio>
#include <cstring>

#include "catalog/msg.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "diag/calltree.h"
#include "diag/msgnum.h"
#include "diag/myassert.h"

namespace qmt {

static const char module_id[] = "&(#) msgcheck.cpp V1.0, 22-Dec-26";

static constexpr std::uint32_t MSGCHECK_MIN_BUFFER_SIZE = 200;

bool msgcheck_verify(char* buffer, std::uint32_t buffer_size) {
  QMT_CALL_TRACE();
  QMT_ASSERT_AS(buffer != nullptr, "buffer != NULL");
  QMT_ASSERT_AS(buffer_size >= MSGCHECK_MIN_BUFFER_SIZE, "buffer_size >= 200");
  const bool writable = buffer != nullptr && buffer_size > 0;
  if (writable) buffer[0] = '\0';

  // Without a catalog the bare text is the built-in "QMT0000", which is no version.
  const char* version = msg_load_ptr(MSG_CATALOG_VERSION);
  if (std::strcmp(version, MSGCHECK_VERSION) == 0) return false;
  if (!writable) return true;

  // Message 5 words the mismatch, but a catalog of another version cannot be trusted to
  // say so: the built-in text replaces it.
  msg_load(MSG_CATALOG_WRONG_VERSION, buffer, buffer_size, "%s %s", version, MSGCHECK_VERSION);
  const char* name = msgfile_catalog_name(product_get(), true);
  if (name == nullptr) QMT_ASSERT(ASSERT_FALSE);
  std::snprintf(buffer, buffer_size, "QMT0002E: Message file %s not found.", name != nullptr ? name : "");
  return true;
}

}  // namespace qmt
