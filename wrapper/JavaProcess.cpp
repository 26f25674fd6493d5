/*
 * Starts a Java virtual machine configured by properties and calls static methods of one Java
 * class in it. The constructor's steps build on each other: library, options, virtual machine,
 * argument array, then class and methods; the destructor ends the virtual machine before it frees
 * the options and closes the library. m_pEnv and the local reference m_appArgs belong to the
 * constructing thread, so AppMain uses them while AppStop obtains an environment of its own. A
 * failed JNI lookup leaves a Java exception pending, which has to be cleared before the next
 * lookup.
 */
#include "JavaProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "JVM_SharedLibMgr.h"
#include "Logging.h"
#include "OS_Abstractions.h"
#include "ServiceUtils.h"
#include "WException.h"
#include "WFormat.h"

namespace {

// Each code stands for one kind of start-up failure reported to the host. This first one has the
// same value that JVM_SharedLibMgr reports when a library cannot be opened.
const unsigned long kFatalLibrary = 0xC00003F1UL;
const unsigned long kFatalCreateVm = 0xC00003F3UL;
const unsigned long kFatalNoStringClass = 0xC00003F4UL;
const unsigned long kFatalNoArgumentArray = 0xC00003F5UL;
const unsigned long kFatalNoArgumentString = 0xC00003F6UL;
const unsigned long kFatalStoreArgument = 0xC00003F7UL;
const unsigned long kFatalNoStartClassProperty = 0xC00003F8UL;
const unsigned long kFatalNoStartClass = 0xC00003F9UL;
const unsigned long kFatalNoStartMethod = 0xC00003FAUL;

// JNI signatures must match exactly: the start method takes a String array and returns void, the
// stop method takes nothing and returns void. A start method that returns int, for example, is not
// found.
const char* const kStartSignature = "([Ljava/lang/String;)V";
const char* const kStopSignature = "()V";

bool isArgumentBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a file of that path exists, of any kind.
bool pathExists(const WString& path) {
  // The check takes directory and name separately. "/opt/jre/libjvm.so" becomes "/opt/jre" and
  // "libjvm.so", "/libjvm.so" keeps "/" as its directory, and a bare name is looked up in the
  // working directory.
  const size_t slash = path.rfind('/');
  if (slash == WString::npos) {
    return sii_fileExists(".", path.c_str());
  }
  const WString directory = slash == 0 ? WString("/") : path.substr(0, slash);
  return sii_fileExists(directory.c_str(), path.substr(slash + 1).c_str());
}

// The fallback applies only when get does not find the key. A key found with an empty value yields
// the empty text.
WString propertyOr(const SimpleProperties& properties, const char* key, const char* fallback) {
  WString value;
  if (!properties.get(key, value)) {
    value = fallback;
  }
  return value;
}

// Frees the texts of an argument list when the list goes out of scope.
class ArgumentListOwner {
public:
  explicit ArgumentListOwner(JavaProcess::ArgumentList& list) : m_list(list) {}
  ~ArgumentListOwner() {
    // The list ends with a null entry once it is complete; free accepts null, so that entry needs
    // no special case.
    for (char* text : m_list) {
      std::free(text);
    }
    m_list.clear();
  }
  ArgumentListOwner(const ArgumentListOwner&) = delete;
  ArgumentListOwner& operator=(const ArgumentListOwner&) = delete;

private:
  JavaProcess::ArgumentList& m_list;
};

// The list owns the copy only after push_back has succeeded. Until then a failure to grow the list
// has to free the copy here, or it would be lost.
void appendArgument(JavaProcess::ArgumentList& list, const WString& text) {
  char* copy = JavaProcess::NewCString(text);
  try {
    list.push_back(copy);
  } catch (const std::bad_alloc&) {
    std::free(copy);
    ThrowMemoryException();
  }
}

}  // namespace

JavaProcess::JavaProcess(const SimpleProperties& properties, unsigned char flag)
    : m_properties(properties),
      m_pVmArgs(nullptr),
      m_pEnv(nullptr),
      m_pJavaVM(nullptr),
      m_startClass(nullptr),
      m_startMethod(nullptr),
      m_stopMethod(nullptr),
      m_appArgs(nullptr),
      m_flag(flag) {
  // The directory changes before anything else, so relative paths in the properties, such as
  // java.library or class path entries, are resolved against the start directory. A failure is
  // logged and the start-up goes on in the old directory.
  WString startDirectory;
  if (m_properties.get("application.start.dir", startDirectory) &&
      sii_ChangeDirectory(startDirectory.c_str()) != 0) {
    Logging::Info(
        WFormat("Failed to change the working directory to \"%s\"", startDirectory.c_str()).c_str());
  }

  LoadJvmLibrary();
  CreateJvmArgs();
  Debug_PrintVmInfo();

  const WString library = propertyOr(m_properties, "java.library", "");
  const jint result = JVM_SharedLibMgr::JNI_CreateJavaVM(&m_pJavaVM, &m_pEnv, m_pVmArgs, library);
  Logging::Debug(WFormat("creationResult = %d", static_cast<int>(result)).c_str());
  // JNI reports errors as negative values. The pointers are reset so that AppMain, AppStop and the
  // destructor see that there is no virtual machine, and the steps below, which need m_pEnv, are
  // skipped.
  if (result < 0) {
    m_pJavaVM = nullptr;
    m_pEnv = nullptr;
    EventLogging::FatalError(kFatalCreateVm, 0);
    return;
  }

  Logging::Debug("before CreateAppArgs");
  CreateAppArgs();
  Logging::Debug("before CreateAppObjects");
  GetAppObjects();
  Logging::Debug("after CreateAppObjects");
}

JavaProcess::~JavaProcess() {
  // DestroyJavaVM waits until no other non-daemon Java thread is left, so this can block. It has
  // to come before UnloadLibrary, because the virtual machine's code lives in that library.
  if (m_pJavaVM != nullptr) {
    m_pJavaVM->DestroyJavaVM();
    m_pJavaVM = nullptr;
  }
  DestroyJvmArgs();
  JVM_SharedLibMgr::UnloadLibrary();
}

// Prefers the file named by java.library. If that path is set but does not exist, the default
// library is tried without a fatal report; if it is empty, the failure is reported first and the
// default is tried as well. Only a failure of the default library ends the process here.
void JavaProcess::LoadJvmLibrary() {
  const WString library = propertyOr(m_properties, "java.library", "");
  if (!library.empty() && pathExists(library)) {
    // The result is not examined: if this load fails, JNI_CreateJavaVM finds no library and tries
    // the default one.
    JVM_SharedLibMgr::LoadSharedLibrary(library);
    return;
  }
  if (library.empty()) {
    std::printf("The property java.library can not be empty !\n");
    std::fflush(stdout);
    EventLogging::FatalError(kFatalLibrary, 1, library.c_str());
  }
  Logging::Debug("Load JVM by Using system default JvmPath  ...");
  if (!JVM_SharedLibMgr::LoadSharedLibrary()) {
    std::exit(-1);
  }
}

// The extra byte holds the terminating zero, which the copy includes. The result comes from
// malloc, so it must be released with free and not with delete.
char* JavaProcess::NewCString(const WString& text) {
  char* copy = static_cast<char*>(std::malloc(text.length() + 1));
  if (copy == nullptr) {
    ThrowMemoryException();
  }
  std::memcpy(copy, text.c_str(), text.length() + 1);
  return copy;
}

// Ownership of the copied text passes to the list with push_back. If the list cannot grow, the
// text is freed before the memory exception is raised.
void JavaProcess::AppendOption(OptionList& options, const WString& text) {
  JavaVMOption option;
  option.optionString = NewCString(text);
  option.extraInfo = nullptr;
  try {
    options.push_back(option);
  } catch (const std::bad_alloc&) {
    std::free(option.optionString);
    ThrowMemoryException();
  }
}

void JavaProcess::FreeOptions(OptionList& options) {
  for (JavaVMOption& option : options) {
    std::free(option.optionString);
  }
  options.clear();
}

// Builds m_options completely and only then publishes it through m_pVmArgs. The constructor calls
// this before the virtual machine is created, since options are read at creation.
void JavaProcess::CreateJvmArgs() {
  m_pVmArgs = new (std::nothrow) JavaVMInitArgs();
  if (m_pVmArgs == nullptr) {
    ThrowMemoryException();
  }
  m_pVmArgs->version = JNI_VERSION_1_6;
  Logging::Debug("Using JNI versoin 1.6 on Unix");

  FreeOptions(m_options);
  // The value "true" leaves out both the java.property. entries and java.extended.properties. The
  // class path, heap and other options below are added in either case.
  if (propertyOr(m_properties, "adjustInvoke", "no") != "true") {
    static const WString kPropertyPrefix = "java.property.";
    SimpleProperties::Enumerator properties(m_properties);
    WString key;
    WString value;
    while (properties.next(key, value)) {
      // The prefix is cut off and the rest becomes a system property:
      // "java.property.user.language" with the value "en" gives "-Duser.language=en". The length
      // test comes first so that shorter keys are never cut.
      if (key.length() >= kPropertyPrefix.length() &&
          key.substr(0, kPropertyPrefix.length()) == kPropertyPrefix) {
        AppendOption(m_options,
                     WString("-D") + key.substr(kPropertyPrefix.length()) + "=" + value);
      }
    }
    WString extended;
    if (m_properties.get("java.extended.properties", extended)) {
      SetExtendedJavaOptions(m_options, extended);
    }
  }

  // The current directory is the class path only when none of the sources tried by
  // SetClassPathOption exists.
  if (!SetClassPathOption(m_options)) {
    AppendOption(m_options, "-Djava.class.path=.");
  }

  // Each of these is added only when its key exists. The value is appended to the prefix
  // unchanged, so "512m" for java.heap.size.max gives "-Xmx512m".
  SetOption(m_options, "-Djava.library=", "java.library");
  SetOption(m_options, "-Djava.library.path=", "java.library.path");
  SetOption(m_options, "-Xmx", "java.heap.size.max");
  SetOption(m_options, "-Xmn", "java.heap.size.min");
  SetOption(m_options, "-Xms", "java.heap.size.initial");
  SetOption(m_options, "-Xss", "java.thread.stack.size");
  AppendOption(m_options, WFormat("-Dapplication.processid=%d", sii_GetProcessID()));
  const WString binaryPath = ServiceUtils::GetServiceBinaryPath();
  if (!binaryPath.empty()) {
    AppendOption(m_options, WString("-Dwrapper.binary.path=") + binaryPath);
  }
  SetOption(m_options, "-Dwrapper.zuv.file=", "wrapper.zuv.file");

  // The options pointer leads into the vector's own storage. Appending to m_options after this
  // point could move that storage and leave the pointer dangling, so the count and pointer are set
  // last.
  m_pVmArgs->nOptions = static_cast<jint>(m_options.size());
  m_pVmArgs->options = m_options.data();
  // Lets creation go on when the virtual machine does not know one of the nonstandard -X options.
  m_pVmArgs->ignoreUnrecognized = JNI_TRUE;
}

bool JavaProcess::SetOption(OptionList& options, const char* prefix, const char* key) {
  WString value;
  if (!m_properties.get(key, value)) {
    return false;
  }
  AppendOption(options, WString(prefix) + value);
  return true;
}

// Cuts the text into options that each start at a '-' and end at a blank outside the quoted part.
// In -Dname="a b" -Xrs the first blank, at index 9, lies between the quotes at 7 and 11, so the
// option ends at the blank at 12. Without its quotes it becomes "-Dname=a b", and the search for
// the next '-' resumes at 13 and finds -Xrs.
void JavaProcess::SetExtendedJavaOptions(OptionList& options, const WString& text) {
  const size_t length = text.length();
  // The blank that ends a piece starting after from, unless it lies inside the quoted
  // part q1..q2: then the first blank at or after the closing quote.
  auto pieceEnd = [&text](size_t from, size_t q1, size_t q2) {
    size_t blank = text.find(' ', from);
    if (blank != WString::npos && q1 != WString::npos && q2 != WString::npos && q1 < blank &&
        blank < q2) {
      blank = text.find(' ', q2);
    }
    return blank;
  };

  size_t position = 0;
  while (true) {
    // Text in front of the next '-' is skipped: "foo -Xrs" yields only "-Xrs".
    const size_t start = text.find('-', position);
    if (start == WString::npos) {
      break;
    }
    const size_t q1 = text.find('"', start + 1);
    const size_t q2 = q1 == WString::npos ? WString::npos : text.find('"', q1 + 1);
    const size_t blank = pieceEnd(start + 1, q1, q2);

    WString option;
    if (blank == WString::npos) {
      option = text.substr(start);
      position = length;
    } else {
      option = text.substr(start, blank - start);
      // A run of blanks separates like one: "-Xrs  -verbose" or a trailing blank must
      // not turn into an option with an empty value.
      size_t word = blank + 1;
      while (word < length && text[word] == ' ') {
        ++word;
      }
      // A following word without a leading '-' is taken as this option's value and joined with
      // '=': "-Dmode fast" becomes "-Dmode=fast".
      if (word < length && text[word] != '-') {
        // The same quote positions serve the value, so -Dname "a b" keeps its inner blank and also
        // becomes "-Dname=a b".
        const size_t wordEnd = pieceEnd(word, q1, q2);
        option += "=";
        if (wordEnd == WString::npos) {
          option += text.substr(word);
          position = length;
        } else {
          option += text.substr(word, wordEnd - word);
          position = wordEnd;
        }
      } else {
        position = blank;
      }
    }

    // Removes the first pair of quotes, or a lone quote, and keeps the text between them. Further
    // quotes in the same option stay.
    const size_t open = option.find('"');
    if (open != WString::npos) {
      const size_t close = option.find('"', open + 1);
      if (close == WString::npos) {
        option = option.substr(0, open) + option.substr(open + 1);
      } else {
        option = option.substr(0, open) + option.substr(open + 1, close - open - 1);
      }
    }
    AppendOption(options, option);
    position += 1;
  }
}

// Takes the first source that exists: the extended property, java.class.path, then the CLASSPATH
// environment variable. Only the extended one has its directories expanded. A CLASSPATH that is
// set but empty still counts as found.
bool JavaProcess::SetClassPathOption(OptionList& options) {
  WString classPath;
  if (m_properties.get("kovra.class.path.extended", classPath)) {
    classPath = ExpandClassPath(classPath);
  } else if (!m_properties.get("java.class.path", classPath)) {
    const char* environment = std::getenv("CLASSPATH");
    if (environment == nullptr) {
      return false;
    }
    classPath = environment;
  }
  AppendOption(options, WString("-Djava.class.path=") + classPath);
  return true;
}

// Splits at ':' and at ';' and drops empty pieces. With a directory lib holding x.jar,
// "lib/;a.jar" becomes "lib:lib/x.jar:a.jar:".
WString JavaProcess::ExpandClassPath(const WString& text) {
  WString result;
  size_t start = 0;
  while (start <= text.length()) {
    size_t end = start;
    while (end < text.length() && text[end] != ':' && text[end] != ';') {
      ++end;
    }
    WString piece = text.substr(start, end - start);
    // For the last piece this moves start to one past the length, which ends the loop; an empty
    // text therefore takes one round and gives an empty result.
    start = end + 1;
    if (piece.empty()) {
      continue;
    }
    const char last = piece[piece.length() - 1];
    // One trailing separator is removed, because ExpandDirToClassPath puts its own "/" between
    // directory and name.
    if (last == '/' || last == '\\') {
      piece = piece.substr(0, piece.length() - 1);
    }
    // The test looks for these texts anywhere in the piece, not only at its end. A directory
    // called "old.jars" is therefore kept as it is and not expanded.
    if (piece.find(".zip") == WString::npos && piece.find(".jar") == WString::npos &&
        piece.find(".class") == WString::npos) {
      piece = ExpandDirToClassPath(piece);
    }
    if (!piece.empty()) {
      result += piece;
      result += ":";
    }
  }
  return result;
}

WString ExpandDirToClassPath(const WString& directory) {
  WString result = directory;
  char** names = nullptr;
  sii_CreateClassPathDirectoryList(directory.c_str(), names);
  // The loop depends on a list that ends with a null entry. The list belongs to this function
  // until sii_DestroyDirectoryList releases it.
  for (char** name = names; *name != nullptr; ++name) {
    result += ":";
    result += directory;
    result += "/";
    result += *name;
  }
  sii_DestroyDirectoryList(names);
  return result;
}

void JavaProcess::Debug_PrintVmInfo() {
  const char* path = std::getenv("PATH");
  // getenv returns null for an unset variable, which must not reach a %s format, so an empty text
  // stands in.
  Logging::Debug(WFormat("System PATH = \"%s\"", path != nullptr ? path : "").c_str());
  if (m_pVmArgs == nullptr) {
    return;
  }
  Logging::Debug(WFormat("JNI Version = %d", static_cast<int>(m_pVmArgs->version)).c_str());
  Logging::Debug(WFormat("# options = %d", static_cast<int>(m_pVmArgs->nOptions)).c_str());
  for (jint i = 0; i < m_pVmArgs->nOptions; ++i) {
    Logging::Debug(WFormat("Option %d = \"%s\"", static_cast<int>(i),
                           m_pVmArgs->options[i].optionString)
                       .c_str());
  }
  Logging::Debug(m_pVmArgs->ignoreUnrecognized ? "ignoreUnrecognized = JNI_TRUE"
                                               : "ignoreUnrecognized = JNI_FALSE");
}

// Words are separated by blanks, and a quoted part may contain them: a "b c" d"e gives the three
// arguments a, b c and de. The quotes themselves are never kept. An empty pair of quotes yields an
// empty argument, because wordOpen is set even though no character follows.
int JavaProcess::PopulateAppArgumentStack(const SimpleProperties& properties, ArgumentList& list) {
  WString text;
  if (properties.get("application.args", text) && !text.empty()) {
    WString word;
    bool wordOpen = false;
    bool quoted = false;
    for (size_t i = 0; i < text.length(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"') {
          quoted = false;
        } else {
          word += c;
        }
      } else if (isArgumentBlank(c)) {
        if (wordOpen) {
          appendArgument(list, word);
          word = WString();
          wordOpen = false;
        }
      } else if (c == '"') {
        // A quote opens a quoted part only at a word's start; elsewhere it is dropped.
        if (i == 0 || isArgumentBlank(text[i - 1])) {
          quoted = true;
          wordOpen = true;
        }
      } else {
        word += c;
        wordOpen = true;
      }
    }
    // The last word has no blank behind it to finish it. A quoted part that is never closed also
    // ends here, with the rest of the text in it.
    if (wordOpen) {
      appendArgument(list, word);
    }
  }
  // The numbers must be consecutive: with commandline.argv.1 and commandline.argv.3 only the first
  // is taken, because the search ends at the missing 2.
  for (int n = 1;; ++n) {
    WString value;
    if (!properties.get(WFormat("commandline.argv.%d", n), value)) {
      break;
    }
    appendArgument(list, value);
  }
  // The count is taken before the null entry is added, so it gives the arguments alone and can
  // size the Java array directly.
  const int count = static_cast<int>(list.size());
  try {
    list.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    ThrowMemoryException();
  }
  return count;
}

void JavaProcess::CreateAppArgs() {
  jclass stringClass = m_pEnv->FindClass("java/lang/String");
  if (stringClass == nullptr) {
    m_pEnv->ExceptionClear();
    EventLogging::FatalError(kFatalNoStringClass, 0);
    return;
  }
  ArgumentList list;
  // Declared before the list is filled, so the texts are freed on each return below and also when
  // filling the list throws. Java keeps its own strings, so the C copies are not needed
  // afterwards.
  ArgumentListOwner owner(list);
  const int count = PopulateAppArgumentStack(m_properties, list);
  m_appArgs = m_pEnv->NewObjectArray(count, stringClass, nullptr);
  m_pEnv->DeleteLocalRef(stringClass);
  if (m_appArgs == nullptr) {
    m_pEnv->ExceptionClear();
    EventLogging::FatalError(kFatalNoArgumentArray, 0);
    return;
  }
  for (int i = 0; i < count; ++i) {
    jstring argument = m_pEnv->NewStringUTF(list[static_cast<size_t>(i)]);
    if (argument == nullptr) {
      m_pEnv->ExceptionClear();
      EventLogging::FatalError(kFatalNoArgumentString, 0);
      return;
    }
    m_pEnv->SetObjectArrayElement(m_appArgs, i, argument);
    // The array now holds the string. Dropping the local reference in each round keeps a long
    // argument list from filling the thread's table of local references.
    m_pEnv->DeleteLocalRef(argument);
    if (ExceptionRaised()) {
      m_pEnv->ExceptionClear();
      EventLogging::FatalError(kFatalStoreArgument, 0);
      return;
    }
  }
}

WString JavaProcess::StopMethodName() const {
  return propertyOr(m_properties, "java.stop.method", "shutdown");
}

void JavaProcess::GetAppObjects() {
  WString className;
  if (!m_properties.get("java.start.class", className) || className.empty()) {
    EventLogging::FatalError(kFatalNoStartClassProperty, 0);
    return;
  }
  // FindClass expects slashes between package parts, whereas the property may use dots.
  const WString jvmClassName = ModifyStartClassStringForJVM(className);
  jclass startClass = m_pEnv->FindClass(jvmClassName.c_str());
  if (startClass == nullptr) {
    std::printf("Failed to find the start class, \"%s\" - bad classpath?\n", jvmClassName.c_str());
    std::fflush(stdout);
    m_pEnv->ExceptionDescribe();
    m_pEnv->ExceptionClear();
    EventLogging::FatalError(kFatalNoStartClass, 0);
    return;
  }
  // A local reference is valid only on the thread that made it, so the class is kept as a global
  // one, and the local one is released at once.
  m_startClass = static_cast<jclass>(m_pEnv->NewGlobalRef(startClass));
  m_pEnv->DeleteLocalRef(startClass);
  if (m_startClass == nullptr) {
    ThrowMemoryException();
  }

  const WString startName = propertyOr(m_properties, "java.start.method", "main");
  m_startMethod = m_pEnv->GetStaticMethodID(m_startClass, startName.c_str(), kStartSignature);
  if (m_startMethod == nullptr) {
    std::printf(
        "Failed to find the static method \"%s\" specified for the start class \"%s\" - please "
        "check the properties file for accuracy and retry\n",
        startName.c_str(), jvmClassName.c_str());
    std::fflush(stdout);
    m_pEnv->ExceptionDescribe();
    // The lookup's exception is cleared because the search for the stop method follows even when
    // the start method is missing; AppMain then refuses to run.
    m_pEnv->ExceptionClear();
    EventLogging::FatalError(kFatalNoStartMethod, 0);
  }

  // A missing stop method is not fatal and is only logged. AppStop looks the method up again for
  // itself.
  m_stopMethod = m_pEnv->GetStaticMethodID(m_startClass, StopMethodName().c_str(), kStopSignature);
  if (m_stopMethod == nullptr) {
    Logging::Debug("Unable to find the static stop method on the start class");
    if (ExceptionRaised()) {
      Logging::Debug(
          "WRAPPER - Clear the exception raised by not finding static stop method inside main "
          "class");
      m_pEnv->ExceptionClear();
    }
  } else {
    Logging::Debug("Found the static stop method on the start class");
  }
}

WString JavaProcess::ModifyStartClassStringForJVM(const WString& className) {
  GetJVMVendorName();
  // The vendor query can leave an exception pending, and GetAppObjects calls FindClass right after
  // this method, so it is cleared here.
  if (ExceptionRaised()) {
    m_pEnv->ExceptionClear();
  }
  WString converted;
  for (size_t i = 0; i < className.length(); ++i) {
    // "com.example.Main" becomes "com/example/Main"; a name already written with slashes passes
    // through unchanged.
    converted += className[i] == '.' ? '/' : className[i];
  }
  return converted;
}

// Asks System.getProperty for "java.vendor" and returns an empty text when a step fails. Each step
// runs only if the one before gave a result, since a null class, method or key must not be passed
// on.
WString JavaProcess::GetJVMVendorName() {
  jclass systemClass = m_pEnv->FindClass("java/lang/System");
  if (systemClass == nullptr) {
    return WString();
  }
  WString vendor;
  jmethodID getProperty = m_pEnv->GetStaticMethodID(systemClass, "getProperty",
                                                    "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = getProperty != nullptr ? m_pEnv->NewStringUTF("java.vendor") : nullptr;
  jobject result =
      key != nullptr ? m_pEnv->CallStaticObjectMethod(systemClass, getProperty, key) : nullptr;
  // A pending exception (cleared by the caller) allows no further calls but deletions.
  if (result != nullptr && !ExceptionRaised()) {
    const char* text = m_pEnv->GetStringUTFChars(static_cast<jstring>(result), nullptr);
    if (text != nullptr) {
      vendor = text;
      // The characters are lent by the virtual machine and have to be handed back after vendor has
      // taken its copy.
      m_pEnv->ReleaseStringUTFChars(static_cast<jstring>(result), text);
    }
    m_pEnv->DeleteLocalRef(result);
  }
  if (key != nullptr) {
    m_pEnv->DeleteLocalRef(key);
  }
  m_pEnv->DeleteLocalRef(systemClass);
  return vendor;
}

bool JavaProcess::ExceptionRaised() {
  return m_pEnv != nullptr && m_pEnv->ExceptionCheck() == JNI_TRUE;
}

int JavaProcess::AppMain() {
  if (m_pJavaVM == nullptr || m_startClass == nullptr || m_startMethod == nullptr) {
    Logging::Info("WRAPPER - No start method to call: the start-up failed");
    return 1;
  }
  Logging::Debug("WRAPPER - About to call the start method on the start class");
  // Blocks until the Java method returns. Both m_pEnv and m_appArgs are valid only on the
  // constructing thread, which is why this call is bound to it.
  m_pEnv->CallStaticVoidMethod(m_startClass, m_startMethod, m_appArgs);
  Logging::Debug("WRAPPER - Just returned from start method");
  if (m_pEnv->ExceptionCheck() == JNI_TRUE) {
    Logging::Info("WRAPPER - start method threw an exception");
    m_pEnv->ExceptionDescribe();
    m_pEnv->ExceptionClear();
    return 1;
  }
  return 0;
}

void JavaProcess::AppStop() {
  if (m_pJavaVM == nullptr) {
    Logging::Debug("AppStop() - No Java virtual machine to stop");
    // The state is reported here too, so the host hears of the stop even when the start-up never
    // produced a virtual machine.
    SetServiceState(3);
    return;
  }
  // The invocation interface requires a thread that attached itself to detach again,
  // and DestroyJavaVM waits for every attached thread: a thread attached here leaves
  // detached, one that was attached before stays attached.
  JNIEnv* env = nullptr;
  bool attachedHere = false;
  if (m_pJavaVM->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_EDETACHED) {
    if (m_pJavaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) < 0) {
      Logging::Debug("AppStop() - Failed to attach current thread to JVM");
      return;
    }
    attachedHere = true;
  }
  // GetEnv can fail for a reason other than a detached thread and then leaves no environment to
  // work with.
  if (env == nullptr) {
    Logging::Debug("AppStop() - Failed to attach current thread to JVM");
    return;
  }

  jmethodID stopMethod = nullptr;
  if (m_startClass != nullptr) {
    // The lookup goes through env because m_pEnv belongs to the constructing thread; the class can
    // be used here since it is a global reference.
    stopMethod = env->GetStaticMethodID(m_startClass, StopMethodName().c_str(), kStopSignature);
    if (stopMethod == nullptr) {
      env->ExceptionClear();
    }
  }
  // Reported before the stop method is called, so the host need not wait for the Java code to
  // finish.
  SetServiceState(3);
  if (stopMethod != nullptr) {
    Logging::Debug("AppStop() - Found the static stop method on the start class");
    try {
      env->CallStaticVoidMethod(m_startClass, stopMethod);
    } catch (...) {
      Logging::Debug("AppStop() - Static stop method threw an exception upon invocation");
    }
    Logging::Debug("AppStop() - Just returned from stop method");
    // A Java exception does not unwind C++ code but stays pending in env, so it has to be asked
    // for, printed and cleared explicitly.
    if (env->ExceptionCheck() == JNI_TRUE) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
  } else {
    Logging::Debug("AppStop() - Unable to find the static stop method on the start class");
  }
  if (attachedHere) {
    m_pJavaVM->DetachCurrentThread();
  }
}

// m_pVmArgs->options points into m_options, so both are given up together. Clearing the list and
// the pointer makes a second call harmless.
void JavaProcess::DestroyJvmArgs() {
  FreeOptions(m_options);
  delete m_pVmArgs;
  m_pVmArgs = nullptr;
}

void JavaProcess::DestroyAppArgs() {}
