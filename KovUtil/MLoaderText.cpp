/*
 * Joins a caller's lead to the loader's last error text, read through a zero-filled buffer of at
 * least one byte.
 */
#include "KovUtil/MLoaderText.h"

#include "KovUtil/sii_Platform.h"

#include <vector>

MBasicString MLoaderErrorDetail(const MBasicString& lead, int textSize) {
  std::vector<char> text(textSize > 0 ? static_cast<size_t>(textSize) : 1, '\0');
  sii_DllError(text.data(), static_cast<int>(text.size()));
  MBasicString detail(lead);
  detail += text.data();
  return detail;
}
