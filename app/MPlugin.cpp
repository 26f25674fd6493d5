/*
 * Holds a plugin's string properties and loads and unloads plugins from shared libraries. Loading
 * opens the library, looks up its CreateNewPlugin function, lets that build the plugin, and stores
 * the library's name and handle in it. Unloading reads both back to close the library and to word
 * an error. Both entry points report failure by returning a heap-allocated exception, and null
 * means success.
 */
#include "app/MPlugin.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/sii_Platform.h"

const char* const MPlugin::s_pcClassName = "MPlugin";

namespace {

const int kPropertyBuckets = 5;
const int kLoaderTextSize = 256;

typedef MException* (*CreateNewPluginFunction)(MApp*, MPlugin**);

MBasicString loaderText() {
  char text[kLoaderTextSize];
  sii_DllError(text, sizeof text);
  return MBasicString(text);
}

// The line is a parameter so that the error records the place that failed, not this helper.
MException* newError(const char* code, const MBasicString& detail, unsigned long line) {
  return new MException(MCatalogueException(code, detail, __FILE__, line));
}

}  // namespace

MPlugin::MPlugin(MApp* app, const MBasicString& name)
    : MComponent(app, name), m_pluginName(name), m_pProperties(nullptr), m_pDllHandle(nullptr) {
  m_pProperties = MHeapNew<MMap<MBasicString, MBasicString>>(kPropertyBuckets);
}

MPlugin::~MPlugin() {
  // The handle is only dropped. Closing the library here could unmap the code of a derived
  // destructor that is still to return; unloadPlugin() closes it afterwards.
  m_pDllHandle = nullptr;
  delete m_pProperties;
}

MBasicString MPlugin::getProperty(const MBasicString& key) const {
  const MBasicString* value = m_pProperties->get(key);
  return value != nullptr ? *value : MBasicString();
}

// `value` is overwritten in both cases: a missing key leaves it empty, and the result tells that
// apart from a stored empty string.
bool MPlugin::getProperty(const MBasicString& key, MBasicString& value) const {
  const MBasicString* found = m_pProperties->get(key);
  value = found != nullptr ? *found : MBasicString();
  return found != nullptr;
}

int MPlugin::getPropertyCount() const { return static_cast<int>(m_pProperties->size()); }

int MPlugin::numProperties() const { return getPropertyCount(); }

MEnumerator<MBasicString, MBasicString>* MPlugin::newPropertyEnumerator() const {
  return m_pProperties->newEnumerator();
}

bool MPlugin::setProperty(const MBasicString& key, const MBasicString& value) {
  return m_pProperties->put(key, value, 1);
}

extern "C" MException* loadPlugin(MApp* app, const MBasicString& name, MPlugin** plugin) {
  try {
    // For the name "abc" this tries "libabc.so" first and then plain "abc", so a complete file
    // name or path can be given as well.
    void* library = sii_DllLoadLibrary((MBasicString("lib") + name + ".so").c_str());
    if (library == nullptr) library = sii_DllLoadLibrary(name.c_str());
    if (library == nullptr) return newError(M_ERR_PLUGIN_NOT_LOADED, name + ", " + loaderText(), __LINE__);
    auto create = reinterpret_cast<CreateNewPluginFunction>(sii_DllGetProcAddress(library, "CreateNewPlugin"));
    if (create == nullptr) {
      sii_DllFreeLibrary(library);
      return newError(M_ERR_PLUGIN_NO_SYMBOL, name + ", " + loaderText(), __LINE__);
    }
    MPlugin* created = nullptr;
    // A failed creation keeps its library open: what it built may still run its code.
    if (MException* error = create(app, &created)) return error;
    if (created == nullptr) return newError(M_ERR_PLUGIN_NOT_LOADED, name, __LINE__);
    created->setDllFile(name);
    created->setDllHandle(library);
    if (plugin != nullptr) *plugin = created;
    return nullptr;
  } catch (const MException& error) {
    return new MException(error);
  }
}

extern "C" MException* unloadPlugin(MPlugin* plugin) {
  if (plugin == nullptr) return nullptr;
  // Handle and file name are copied out first because they are needed after the plugin is gone.
  // The plugin must be deleted before its library is closed, as its destructor may be code in that
  // library.
  void* library = plugin->getDllHandle();
  const MBasicString file = plugin->getDllFile();
  delete plugin;
  if (library == nullptr) return nullptr;
  if (sii_DllFreeLibrary(library) != 0) {
    return newError(M_ERR_PLUGIN_NOT_UNLOADED, file + ", " + loaderText(), __LINE__);
  }
  return nullptr;
}
