// Fuzz target for the reader of XML properties documents: the bytes are read as a
// document in both text modes, with and without validation. A document that is read is
// walked whole with its enumerator, written, and read back: the copy must give the same
// entries, so the writer never makes a document its own reader refuses or reads
// differently.
//
// A raised MException is an answer, not a fault.

#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MXmlProperties.h"
#include "tests/message/fuzz/MessageFuzzSupport.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "XML properties fuzz check failed: %s\n", what);
    std::abort();
  }
}

// One file for every written copy, removed at exit.
const std::string& copyPath() {
  static const std::string path = [] {
    char name[] = "/tmp/xmlpropsfuzzXXXXXX";
    const int file = mkstemp(name);
    require(file >= 0, "no temporary file");
    close(file);
    static std::string kept(name);
    std::atexit([] { unlink(kept.c_str()); });
    return kept;
  }();
  return path;
}

// Every entry below the enumerator, depth first, as lines.
void walk(MPropertiesEnumerator* e, std::vector<std::string>& lines, int depth) {
  unsigned char flag = 0;
  MBasicString name;
  MBasicString value;
  MPropertiesEnumerator* below = nullptr;
  while (e->next(flag, name, value, &below)) {
    lines.push_back(std::to_string(depth) + " " + name.c_str() + "=" + value.c_str() + " " + std::to_string(flag));
    if (flag == 1) {
      require(below != nullptr, "an entry with children came without an enumerator");
      require(below->getPath().length() > e->getPath().length(), "a child enumerator's path is not longer");
      walk(below, lines, depth + 1);
    }
  }
}

std::vector<std::string> entries(const MXmlProperties& doc) {
  std::vector<std::string> lines;
  std::unique_ptr<MPropertiesEnumerator> root(doc.newEnumerator("/"));
  require(root != nullptr, "no enumerator over the root");
  walk(root.get(), lines, 0);
  return lines;
}

void exercise(const uint8_t* data, size_t size, unsigned char unicode, unsigned char validate) {
  MApp::s_bIsUnicode = unicode;
  std::unique_ptr<MXmlProperties> doc;
  std::vector<std::string> lines;
  try {
    // A copy of exactly the input, so that a read past its end is caught.
    std::vector<char> input(data, data + size);
    doc.reset(new MXmlProperties(input.data(), static_cast<unsigned int>(size), validate));
    lines = entries(*doc);
    MBasicString value;
    doc->getValue("", value);
    doc->getValue("a/b|0/c|1?__T_E_X_T__", value);
  } catch (const MException&) {
    return;
  }
  doc->writeToFile(copyPath().c_str());
  // The copy has no document type: read without validation.
  MXmlProperties copy(MBasicString(copyPath().c_str()), 0);
  require(entries(copy) == lines, "the written copy reads differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  message_fuzz::initializeOnce();
  const unsigned char unicode = MApp::s_bIsUnicode;
  // The writer notes a document type it leaves out on standard error; that is no fault.
  for (unsigned char mode : {0, 1}) {
    for (unsigned char validate : {0, 1}) exercise(data, size, mode, validate);
  }
  MApp::s_bIsUnicode = unicode;
  return 0;
}
