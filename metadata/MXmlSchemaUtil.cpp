/*
 * Converts names and paths by table lookup and escapes. Names go through mangle, which replaces
 * special characters by words between underscores, and return through unmangle, which hands each
 * escape to decodeAfterUnderscore. Namespace paths use %XX escapes instead, and yx2xsdNamespace
 * first strips the repository folder that getYxObjectType recognises. The results are mostly
 * appended to the caller's string, so pass an empty one unless a prefix is wanted.
 */
#include "metadata/MXmlSchemaUtil.h"

#include "KovUtil/MStrUtil.h"
#include "KovUtil/MTextConvert.h"

#include <cstdio>
#include <cstring>

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

using MTextConvert::hexValue;

const char kClassFolder[] = "/kovra/public/class";              // also the length of the union folder
const char kSequenceOfClasses[] = "/kovra/public/sequence/yx/class";
const char kSequenceOfUnions[] = "/kovra/public/sequence/yx/union";

}  // namespace

// The index is the character code less 32, so the position of each entry matters. The underscore
// becomes two underscores, which keeps a literal one distinct from the start of an escape.
const char* const MXmlSchemaUtil::SM_MAPPING[96] = {
    "_sp_",     "_excl_",  "_quot_",   "_num_",   "_dollar_", "_percnt_", "_amp_",   "_apos_",   // 32-39
    "_lpar_",   "_rpar_",  "_ast_",    "_plus_",  "_comma_",  nullptr,    nullptr,   "_sol_",    // 40-47
    nullptr,    nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 48-55
    nullptr,    nullptr,   "_colon_",  "_semi_",  "_lt_",     "_equals_", "_gt_",    "_quest_",  // 56-63
    "_commat_", nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 64-71
    nullptr,    nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 72-79
    nullptr,    nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 80-87
    nullptr,    nullptr,   nullptr,    "_lsqb_",  "_bsol_",   "_rsqb_",   "_caret_", "__",       // 88-95
    "_grave_",  nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 96-103
    nullptr,    nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 104-111
    nullptr,    nullptr,   nullptr,    nullptr,   nullptr,    nullptr,    nullptr,   nullptr,    // 112-119
    nullptr,    nullptr,   nullptr,    "_lcub_",  "_verbar_", "_rcub_",   "_tilde_", "_x007F_",  // 120-127
};

// "carat" reads back the circumflex as well as "caret"; peers wrote either.
const char* const MXmlSchemaUtil::SM_UNMAPPING[31] = {
    "sp",   "excl",  "quot", "num",    "dollar", "percnt", "amp",   "apos", "lpar",  "rpar",  "ast",
    "plus", "comma", "sol",  "colon",  "semi",   "lt",     "equals", "gt",  "quest", "commat", "lsqb",
    "bsol", "rsqb",  "carat", "grave", "lcub",   "verbar", "rcub",  "tilde", "caret",
};

// Runs parallel to SM_UNMAPPING: entry 13 is "sol" there and '/' here. An insertion in one table
// needs the same insertion in the other. The underscore is absent because decodeAfterUnderscore
// handles the doubled form itself.
const char MXmlSchemaUtil::SM_UNMAPPING_CHAR[31] = {
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '/', ':', ';',
    '<', '=', '>', '?', '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~', '^',
};

// The percent sign is in the list so that a literal one becomes "%25" and cannot be taken for the
// start of an escape when read back.
const char MXmlSchemaUtil::s_DISALLOWED_4_NS[10] = {'%', '<', '>', '"', '{', '}', '|', '\\', '^', '`'};

bool MXmlSchemaUtil::isNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return isAsciiLetter(u) || isAsciiDigit(u) || c == '-' || c == '.' || c == '_' || c == ':';
}

// For example "^closure^" starts with a non-letter, so it gives "_", then "_caret_", "closure" and
// "_caret_", together "__caret_closure_caret_". "a_b" gives "a__b". An empty name leaves `out`
// untouched.
void MXmlSchemaUtil::mangle(const MBasicString& name, MBasicString& out) {
  if (name.empty()) return;
  if (!isAsciiLetter(static_cast<unsigned char>(name[0u]))) out = "_";
  for (unsigned int i = 0; i < name.length(); ++i) {
    const char c = name[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 127) {
      const char* replacement = SM_MAPPING[u - 32];
      if (replacement != nullptr) {
        out += replacement;
      } else {
        out += c;
      }
    } else if (isNameChar(c)) {
      out += c;
    } else {
      char escape[16];
      // Escapes work on single bytes, not on whole characters: byte 0xE9 becomes "_x00E9_".
      std::snprintf(escape, sizeof escape, "_x%04X_", static_cast<unsigned int>(u));
      out += escape;
    }
  }
}

// Turns the string class's unsigned npos into -1, so that callers can test for a negative result.
int MXmlSchemaUtil::skipTilUnderscore(const MBasicString& name, int index) {
  if (index < 0) return -1;
  const unsigned int at = name.find('_', static_cast<unsigned int>(index));
  return at == MBasicString::npos ? -1 : static_cast<int>(at);
}

int MXmlSchemaUtil::SM_UNMAPPING_indexOf(const char* word) {
  if (word == nullptr) return -1;
  for (int i = 0; i < 31; ++i) {
    if (MStrUtil::equalsIgnoreCase(SM_UNMAPPING[i], word)) return i;
  }
  return -1;
}

// In "a_sp_b" the escape begins at index 2, the closing underscore is at 4, the word "sp" gives a
// space, and 5 is returned. On failure nothing has been added to `out`.
int MXmlSchemaUtil::decodeAfterUnderscore(const MBasicString& name, int index, MBasicString& out) {
  if (index < 0 || static_cast<unsigned int>(index) >= name.length()) return -1;
  // A second underscore right after the first stands for a literal one and needs no closing
  // underscore.
  if (name[static_cast<unsigned int>(index)] == '_') {
    out += '_';
    return index + 1;
  }
  const int close = skipTilUnderscore(name, index);
  if (close < 0) return -1;
  const MBasicString word = name.substr(static_cast<unsigned int>(index), static_cast<unsigned int>(close - index));
  const int found = SM_UNMAPPING_indexOf(word.c_str());
  if (found < 0) return -1;
  out += SM_UNMAPPING_CHAR[found];
  return close + 1;
}

void MXmlSchemaUtil::unmangle(const MBasicString& name, MBasicString& out) {
  if (name.empty()) return;
  // A leading underscore is only the marker for a non-letter start, because a mangled name
  // otherwise begins with a letter. "_1st" thus gives "1st", and "___a" gives "_a".
  unsigned int i = name[0u] == '_' ? 1 : 0;
  while (i < name.length()) {
    const char c = name[i];
    if (c != '_') {
      out += c;
      ++i;
      continue;
    }
    const int next = decodeAfterUnderscore(name, static_cast<int>(i) + 1, out);
    if (next < 0) {
      // Overwrites what was decoded so far, so the caller never sees a half-decoded name.
      out = name;
      return;
    }
    i = static_cast<unsigned int>(next);
  }
}

// Slashes pass through, which keeps the folder structure: "/yx/a<b" becomes "/yx/a%3Cb".
void MXmlSchemaUtil::mangleNamespace(const MBasicString& path, MBasicString& out) {
  for (unsigned int i = 0; i < path.length(); ++i) {
    const char c = path[i];
    if (std::memchr(s_DISALLOWED_4_NS, c, sizeof s_DISALLOWED_4_NS) != nullptr) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned int>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
}

void MXmlSchemaUtil::unmangleNamespace(const MBasicString& path, MBasicString& out) {
  const unsigned int length = path.length();
  for (unsigned int i = 0; i < length; ++i) {
    const char c = path[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (length - i - 1 < 2) continue;  // a "%" too close to the end is dropped
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) {
      out += c;  // not an escape: keep the text as it stands
      continue;
    }
    // "%3C" gives 3 * 16 + 12 = 60, the '<' character. The loop's own step passes the percent
    // sign, so only the two digits are skipped here.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
}

int MXmlSchemaUtil::getYxObjectType(const MBasicString& path) {
  const unsigned int positions[3] = {path.find_cstr("/class/"), path.find_cstr("/union/"),
                                     path.find_cstr("/sequence/")};
  int type = 0;
  unsigned int earliest = MBasicString::npos;
  for (int k = 0; k < 3; ++k) {
    // The earliest marker has to win because "/kovra/public/sequence/yx/class/yx/a" contains both
    // "/sequence/" and "/class/" and is a sequence. An absent marker is npos, which is never
    // smaller, so a path with no marker stays 0.
    if (positions[k] < earliest) {
      earliest = positions[k];
      type = k + 1;
    }
  }
  return type;
}

// The prefix is cut by length, so the path must begin with its folder. "/kovra/public/class/yx/a"
// loses 19 characters and "/kovra/public/sequence/yx/class/yx/a" loses 31, and both give "/yx/a".
// A path without a marker comes back whole.
void MXmlSchemaUtil::yx2xsdNamespace(const MBasicString& path, MBasicString& out) {
  const unsigned int folder = sizeof kClassFolder - 1;
  const unsigned int sequenceFolder = sizeof kSequenceOfClasses - 1;
  switch (getYxObjectType(path)) {
    case 1:
    // "class" and "union" are equally long, so one cut length serves both folders.
    case 2:
      out = path.substr(folder);
      break;
    case 3:
      out = path;
      if (path.find_cstr(kSequenceOfClasses) != MBasicString::npos ||
          path.find_cstr(kSequenceOfUnions) != MBasicString::npos) {
        out = path.substr(sequenceFolder);
      }
      break;
    default:
      out = path;
      break;
  }
}

MBasicString MXmlSchemaUtil::getBaseXsdType(unsigned int classId) {
  static const char* const kPrimitive[] = {
      "yx:i1",       "yx:i2",     "yx:i4",   "yx:i8",     "yx:ui1",      "yx:ui2",      "yx:ui4",
      "yx:ui8",      "yx:r4",     "yx:r8",   "yx:string", "yx:boolean",  "yx:i1",       "yx:binary",
      "yx:fixed",    "xsd:anyType", "yx:dateTime", "yx:date", "yx:time", "yx:interval", "yx:char",
      "yx:assocList",
  };
  if (classId == 32) return MBasicString("yx:classType");
  if (classId == 41) return MBasicString("yx:unionType");
  // The table starts at identifier 42, so 52 reads index 10, "yx:string". Its order is tied to the
  // identifiers.
  if (classId >= 42 && classId <= 63) return MBasicString(kPrimitive[classId - 42]);
  return MBasicString();
}
