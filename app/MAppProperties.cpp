#include "app/MAppProperties.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/SubstitutionPair.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

const MBasicString MAppProperties::USERNAME("kovra.username");
const MBasicString MAppProperties::PASSWORD("kovra.password");
const MBasicString MAppProperties::REPOURL("kovra.repoURL");
const MBasicString MAppProperties::CONFIGURL("kovra.configURL");
const MBasicString MAppProperties::INSTANCEID("kovra.instanceId");
const MBasicString MAppProperties::PROPFILE("kovra.propFile");
const MBasicString MAppProperties::APPNAME("kovra.appName");
const MBasicString MAppProperties::APPVERSION("kovra.appVersion");
const MBasicString MAppProperties::APPINFO("kovra.appInfo");
const MBasicString MAppProperties::CLIENTVAR("kovra.clientvar");
const MBasicString MAppProperties::SHOWBANNER("kovra.showBanner");
const MBasicString MAppProperties::JMSRECONNECTCOUNT("kovra.jmsreconnectcount");
const MBasicString MAppProperties::JMSRECONNECTDELAY("kovra.jmsreconnectdelay");
const MBasicString MAppProperties::NULL_STR("NULL_STRING");
const MBasicString MAppProperties::MESSAGEFORMAT("kovra.messageFormat");
const MBasicString MAppProperties::YXQVMSG("yxqvmsg");
const MBasicString MAppProperties::XMLQVMSG("xmlqvmsg");
const MBasicString MAppProperties::XMLJMSMSG("xmljmsmsg");
const MBasicString MAppProperties::XSDGENERATION("kovra.xsdGeneration");
const MBasicString MAppProperties::XSDGENERATIONON("on");
const MBasicString MAppProperties::XSDGENERATIONOFF("off");
const MBasicString MAppProperties::DEDICATEDVREKTHREAD("kovra.dedicatedVrekThread");
const MBasicString MAppProperties::VREKMICROAGENTNAME("kovra.vrek.microagent.name");
const MBasicString MAppProperties::VREKUPTIMEDATATYPE("kovra.vrekUptimeDataType");
const MBasicString MAppProperties::JMS_REPLY_TIMEOUT("kovra.jmsReplyTimeout.");

namespace {

const int kMapBuckets = 10;
const int kBagBuckets = 5;
const char kPropfileOption[] = "-system:propfile";
// The obfuscated form carries this many characters of padding after the password.
const unsigned int kObfuscationTail = 15;

MMap<MBasicString, MBasicString>* newKeyMap() {
  // The unique_ptr frees the map if this first put raises. Both maps start with this one entry, so
  // looking up NULL_STR on a fresh object succeeds with an empty value.
  std::unique_ptr<MMap<MBasicString, MBasicString>> map(new MMap<MBasicString, MBasicString>(kMapBuckets));
  map->put(MAppProperties::NULL_STR, MBasicString(), 1);
  return map.release();
}

// Present, not empty and one of `allowed` (whole, any case); absent passes.
bool oneOfWhenPresent(const MAppProperties& properties, const MBasicString& key,
                      std::initializer_list<const MBasicString*> allowed) {
  MBasicString value;
  if (!properties.get(key, value)) return true;
  if (value.empty()) return false;
  for (const MBasicString* candidate : allowed) {
    if (MStrUtil::equalsIgnoreCase(value.c_str(), candidate->c_str())) return true;
  }
  return false;
}

// Folds A to Z only, whatever the C locale; all other bytes have to match exactly.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `part` starts in `text`, ASCII letters compared without case; npos when absent.
size_t findNoCase(const MBasicString& text, const MBasicString& part) {
  const unsigned int n = text.length();
  const unsigned int m = part.length();
  if (m > n) return std::string::npos;
  // With m > n already answered, at + m cannot run past the text. An empty `part` matches at 0.
  for (unsigned int at = 0; at + m <= n; ++at) {
    unsigned int i = 0;
    while (i < m && lowerAscii(text[at + i]) == lowerAscii(part[i])) ++i;
    if (i == m) return at;
  }
  return std::string::npos;
}

[[noreturn]] void raiseUnreadable(const MBasicString& key) {
  M_THROW(M_ERR_OBFUSCATE, MBasicString("CHECK ") + key);
}

// A value that does not decrypt is refused rather than taken as some password.
MBasicString decryptOrRaise(const MBasicString& text, const MBasicString& key) {
  MBasicString clear;
  if (!HttpsRequestManager::decrypt(text, clear)) raiseUnreadable(key);
  return clear;
}

// The listed keys of AddToPropertyMap, in the order they are tried.
const MBasicString* const kNormalizedKeys[] = {
    &MAppProperties::CONFIGURL,          &MAppProperties::REPOURL,
    &MAppProperties::USERNAME,           &MAppProperties::PASSWORD,
    &MAppProperties::APPNAME,            &MAppProperties::APPINFO,
    &MAppProperties::APPVERSION,         &MAppProperties::INSTANCEID,
    &MAppProperties::SHOWBANNER,         &MAppProperties::MESSAGEFORMAT,
    &MAppProperties::XSDGENERATION,      &MAppProperties::DEDICATEDVREKTHREAD,
    &MAppProperties::VREKMICROAGENTNAME, &MAppProperties::JMSRECONNECTDELAY,
    &MAppProperties::JMSRECONNECTCOUNT,  &MAppProperties::VREKUPTIMEDATATYPE};

}  // namespace

bool isEncrypted(const MBasicString& text) {
  return text.length() >= 2 && text[0u] == '#' && text[1u] == '!';
}

// No key is known here, so a failure's message is just "CHECK " with nothing after it.
MBasicString decrypt(const MBasicString& text) { return decryptOrRaise(text, MBasicString()); }

MAppProperties::MAppProperties()
    : m_lArgc(0),
      m_ppArgv(nullptr),
      m_bMultiThreaded(false),
      m_pConfigProperties(nullptr),
      m_propertyBag(kBagBuckets),
      m_uiAppType(0),
      m_szDefaultStringEncoding(nullptr),
      m_pProperties(nullptr),
      m_pCommandLineMap(nullptr),
      m_pClientVars(nullptr) {
  // If the second newKeyMap raises, the destructor does not run for the half-built object, so the
  // first map stays in a unique_ptr until both exist.
  std::unique_ptr<MMap<MBasicString, MBasicString>> properties(newKeyMap());
  m_pCommandLineMap = newKeyMap();
  m_pProperties = properties.release();
}

MAppProperties::~MAppProperties() {
  delete m_pProperties;
  delete m_pCommandLineMap;
  if (m_pClientVars != nullptr) {
    // The list holds bare pointers, so the pairs must be deleted before the list that leads to
    // them.
    for (SubstitutionPair* pair : *m_pClientVars) delete pair;
    delete m_pClientVars;
  }
}

MBasicString MAppProperties::getProperty(const MBasicString& name) const { return m_propertyBag.getProperty(name); }

bool MAppProperties::getProperty(const MBasicString& name, MBasicString& value) const {
  return m_propertyBag.getProperty(name, value);
}

unsigned int MAppProperties::numProperties() const { return m_propertyBag.numProperties(); }

MPropertyEnumerator* MAppProperties::newPropertyEnumerator() const { return m_propertyBag.newPropertyEnumerator(); }

void MAppProperties::setProperty(const MBasicString& name, const MBasicString& value) {
  m_propertyBag.setProperty(name, value);
}

// Stores the value exactly as given: unlike an entry read from the file, it is neither trimmed nor
// turned into clear text, and the key keeps the caller's spelling.
bool MAppProperties::set(const MBasicString& key, const MBasicString& value) {
  m_pProperties->put(key, value, 1);
  return true;
}

bool MAppProperties::get(const MBasicString& key, MBasicString& value) const {
  const MBasicString* found = m_pCommandLineMap->get(key);
  if (found == nullptr) found = m_pProperties->get(key);
  if (found == nullptr) return false;
  value = *found;
  return true;
}

// Searches in the same order as get but returns a reference instead of copying. m_empty is a
// member so that the reference for an absent key is still valid after the return.
const MBasicString& MAppProperties::lookup(const MBasicString& key) const {
  const MBasicString* found = m_pCommandLineMap->get(key);
  if (found == nullptr) found = m_pProperties->get(key);
  return found != nullptr ? *found : m_empty;
}

void MAppProperties::setCommandLine(long argc, char** argv) {
  m_lArgc = argc;
  m_ppArgv = argv;
  // Without arguments the method ends here, so a PROPFILE the program put in the properties map is
  // not read either.
  if (argc <= 0 || argv == nullptr) return;
  for (long i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || !MStrUtil::caseInsensitiveCompare(argv[i], kPropfileOption, sizeof kPropfileOption - 1)) {
      continue;
    }
    MBasicString name;
    if (i + 1 < argc && argv[i + 1] != nullptr) name = argv[i + 1];
    if (name.empty()) std::printf("Properties file name not given with command line option -system:propfile \n");
    // A missing name is stored as an empty one, which still hides any PROPFILE in the properties
    // map and goes on to parsePropertiesFile.
    m_pCommandLineMap->put(PROPFILE, name, 1);
    break;
  }
  // A local copy of the name, because the parse writes to the properties map and the file may
  // itself contain this key.
  MBasicString file;
  if (get(PROPFILE, file)) parsePropertiesFile(file.c_str());
}

void MAppProperties::parsePropertiesFile(const char* path) {
  const char* shown = path != nullptr ? path : "";
  // Binary mode leaves CR LF pairs as they are; parsePropertiesText handles either line end.
  FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    std::printf("Unable to open properties file name='%s'. Make sure that the properties file name is correct. \n",
                shown);
    std::fflush(stdout);
    // An adapter that cannot read its settings must not run on defaults as if it had.
    std::exit(1);
  }
  std::vector<char> content;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    content.insert(content.end(), chunk, chunk + got);
    // Checked after each chunk, so an oversized file is never read to its end. Sixteen full chunks
    // make 16 * 65536 = 1048576 bytes and are refused; 1048575 bytes still pass.
    if (content.size() >= MAX_PROPERTIES_FILE_BYTES) {
      failed = true;
      break;
    }
    // A short read means either end of file or an error, and only ferror tells them apart.
    if (got < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  // Failures are only flagged in the loop so that the file is closed before the exception leaves.
  // Parsing starts after the whole file was read, which is why a read error stores nothing.
  std::fclose(file);
  if (failed) M_THROW(M_ERR_PROPERTIES_FILE_OPEN_ERROR, MBasicString(shown));
  parsePropertiesText(content.data(), static_cast<unsigned long>(content.size()));
}

// A character-by-character state machine. `token` collects the current text; the first separator
// moves it to `key`, and the line end hands both to AddToPropertyMap. For "url= tcp:h" the "="
// makes the key "url", the blank is skipped, and the ":" stays in the value, giving "tcp:h".
void MAppProperties::parsePropertiesText(const char* text, unsigned long length) {
  enum State { LineStart, Comment, Key, Value };
  State state = LineStart;
  std::string token;
  std::string key;
  const char* const end = text + length;
  auto store = [&]() {
    // The key is filled only by a separator, so a line without one is dropped. In a CR LF file the
    // CR stores the entry and the LF comes here again with an empty key, which stores nothing.
    if (!key.empty()) {
      AddToPropertyMap(MBasicString(key.data(), 0, static_cast<unsigned int>(key.size())),
                       MBasicString(token.data(), 0, static_cast<unsigned int>(token.size())));
    }
    token.clear();
    key.clear();
    state = LineStart;
  };
  for (const char* p = text; p < end && *p != '\0'; ++p) {
    char c = *p;
    if (state == Comment) {
      // A comment ends at its own line end: a backslash there continues nothing.
      if (c == '\r' || c == '\n') store();
      continue;
    }
    if (c == '\\') {
      ++p;
      // A lone backslash at the end of the text is dropped; what was collected before it is still
      // stored below.
      if (p >= end || *p == '\0') break;
      c = *p;
      if (c == '\r' || c == '\n') {
        // The line goes on; in a CR LF file the LF belongs to the same escaped line end.
        if (c == '\r' && p + 1 < end && p[1] == '\n') ++p;
        // Blanks opening the continued line are kept once the value has begun: "b", backslash,
        // line end, "  c" gives "b  c".
        continue;
      }
      if (c == 't') {
        c = '\t';
      } else if (c == 'r') {
        c = '\r';
      } else if (c == 'n') {
        c = '\n';
      }
      // Added without going through the switch, so an escaped separator does not end the key and
      // an escaped "#" at the start of a line does not open a comment.
      token += c;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case ':':
      case '=':
        if (state == Key) {
          // State Key implies at least one character in the token, so the key is not empty here.
          key = token;
          token.clear();
          state = Value;
        } else if ((c == ' ' || c == '\t') && token.empty() && (state == LineStart || state == Value)) {
          // blanks before a key or a value
        } else {
          token += c;
        }
        break;
      case '#':
      case '!':
        // Only the start of a line can open a comment. Inside a value these characters are
        // ordinary, which lets a protected value beginning "#" or "#!" come through whole.
        if (state == LineStart && token.empty()) {
          state = Comment;
        } else {
          token += c;
        }
        break;
      case '\r':
      case '\n':
        store();
        break;
      default:
        token += c;
        if (state == LineStart) state = Key;
        break;
    }
  }
  // Stores a last line that has no line end.
  if (state != Comment) store();
}

bool MAppProperties::caseInsensitiveFind(const MBasicString& text, const MBasicString& part) {
  return findNoCase(text, part) != std::string::npos;
}

bool MAppProperties::AddNormalizedPair(const MBasicString& canonical, const MBasicString& key,
                                       const MBasicString& value) {
  if (canonical.length() != key.length() || !MStrUtil::equalsIgnoreCase(canonical.c_str(), key.c_str())) {
    return false;
  }
  m_pProperties->put(canonical, DeObfuscate(MStrUtil::stripEndSpaces(value), canonical), 1);
  return true;
}

// Tries the kinds of key from most to least specific and stops at the first match. Keys outside
// the fixed list keep the spelling used in the file, and values of client variables and unknown
// keys are not trimmed.
void MAppProperties::AddToPropertyMap(const MBasicString& key, const MBasicString& value) {
  for (const MBasicString* canonical : kNormalizedKeys) {
    if (AddNormalizedPair(*canonical, key, value)) return;
  }
  if (caseInsensitiveFind(key, JMS_REPLY_TIMEOUT)) {
    m_pProperties->put(key, DeObfuscate(MStrUtil::stripEndSpaces(value), key), 1);
    return;
  }
  // The added dot keeps a key such as "kovra.clientvars" out of the client variables.
  const MBasicString clientVarPrefix = CLIENTVAR + ".";
  const size_t at = findNoCase(key, clientVarPrefix);
  if (at != std::string::npos) {
    const MBasicString clear = DeObfuscate(value, key);
    m_pProperties->put(key, clear, 1);
    // The variable's name is what follows the prefix, wherever in the key it stands.
    const MBasicString name = key.substr(static_cast<unsigned int>(at + clientVarPrefix.length()));
    std::unique_ptr<SubstitutionPair> pair(new SubstitutionPair(name, clear));
    if (m_pClientVars == nullptr) m_pClientVars = new MList<SubstitutionPair*>();
    // The unique_ptr lets go only after append has succeeded, so a raising append leaks nothing. A
    // key given twice replaces its map entry but adds a second pair to the list.
    m_pClientVars->append(pair.get());
    pair.release();
    return;
  }
  m_pProperties->put(key, DeObfuscate(value, key), 1);
}

MBasicString MAppProperties::DeObfuscate(const MBasicString& value, const MBasicString& key) {
  // The first character alone decides, so a plain value cannot begin with "#".
  if (value.empty() || value[0u] != '#') return value;
  if (value.length() > 1 && value[1u] == '!') return decryptOrRaise(value, key);
  ObfuscationEngine engine;
  char* clear = nullptr;
  int clearLength = 0;
  if (engine.DeObfuscate(value.c_str() + 1, static_cast<int>(value.length()) - 1, &clear, &clearLength) != 0 ||
      clear == nullptr) {
    raiseUnreadable(key);
  }
  // The engine's buffer is an array this method must free; the unique_ptr does so on both returns.
  std::unique_ptr<char[]> owned(clear);
  const size_t n = std::strlen(clear);
  // Clear text of 23 characters keeps its first 8, exactly 15 leaves an empty value, and anything
  // shorter is returned whole.
  if (n < kObfuscationTail) return MBasicString(clear);
  return MBasicString(clear, 0, static_cast<unsigned int>(n - kObfuscationTail));
}

// Answers only yes or no, without telling which setting failed; keys not named here are not
// tested.
bool MAppProperties::validate() const {
  MBasicString value;
  if (!get(APPNAME, value) || value.empty()) return false;
  if (!get(APPVERSION, value) || value.empty()) return false;
  return oneOfWhenPresent(*this, MESSAGEFORMAT, {&YXQVMSG, &XMLQVMSG, &XMLJMSMSG}) &&
         oneOfWhenPresent(*this, XSDGENERATION, {&XSDGENERATIONON, &XSDGENERATIONOFF}) &&
         oneOfWhenPresent(*this, DEDICATEDVREKTHREAD, {&XSDGENERATIONON, &XSDGENERATIONOFF});
}

MBasicString MAppProperties::toString() const {
  MBasicString text("MAppProperties={ {AppName=");
  text += getAppName();
  text += "} {AppVersion=";
  text += getAppVersion();
  text += "}";
  // The references point into the maps or at m_empty, not at temporaries, so they hold through the
  // loop. These settings are printed even when empty, the optional ones only when present.
  const struct {
    const char* label;
    const MBasicString& value;
  } fixed[] = {{" {AppInfo=", getAppInfo()},
               {" {ConfigURL=", getConfigURL()},
               {" {RepoURL=", getRepoURL()}};
  for (const auto& item : fixed) {
    text += item.label;
    text += item.value;
    text += "}";
  }
  const struct {
    const char* label;
    const MBasicString& key;
  } optional[] = {{" {propertyFile=", PROPFILE},
                  {" {USERNAME=", USERNAME},
                  {" {PASSWORD=", PASSWORD},
                  {" {INSTANCEID=", INSTANCEID}};
  for (const auto& item : optional) {
    MBasicString value;
    if (!get(item.key, value)) continue;
    text += item.label;
    // `key` is a reference to the static constant, so comparing addresses identifies the password
    // entry. The mask has a fixed width and does not show the password's length.
    text += &item.key == &PASSWORD ? MBasicString("********") : value;
    text += "}";
  }
  text += " }";
  return text;
}
