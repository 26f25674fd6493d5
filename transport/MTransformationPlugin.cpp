/*
 * Loads transformation plug-ins from shared libraries and passes messages through them. Loading
 * and unloading hand an MException back as a pointer, and the plug-in carries its library handle
 * from one to the other. plugin_transform looks up each listed name in the registry, lets that
 * plug-in change the message tree in place, and stamps the tree before going on. Outbound messages
 * take the list forwards and inbound ones backwards, and the first refusal ends the run.
 */
#include "transport/MTransformationPlugin.h"

#include <cstdio>
#include <string>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MLoaderText.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/sii_Platform.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "message/MTree.h"
#include "trace/MAdvisory.h"

const char* const MTransformationPlugin::s_pcClassName = "MTransformationPlugin";

namespace {

// The loader's text is copied into a buffer of this size: at most 255 characters.
const int kLoaderTextSize = 256;

typedef MException* (*CreateTransformationPluginFunction)(MApp*, const MBasicString&, MTransformationPlugin**);

// The caller owns the returned exception. The loader's text is fetched during this call, so it has
// to come before any other loader call; `line` is passed in so that the error points at the
// failing step.
MException* newLoaderError(const char* code, const MBasicString& library, unsigned long line) {
  return new MException(MCatalogueException(code, MLoaderErrorDetail(library + ", ", kLoaderTextSize),
                                            __FILE__, line));
}

// Tells the application that an inbound plug-in refused a message by raising. An
// application without an advisory component is not told.
void adviseInboundFailure(MComponentRegistry* registry, const MException& error, MTree& tree) {
  MApp* app = registry != nullptr ? registry->getMApp() : nullptr;
  MAdvisory* advisory = app != nullptr ? app->getAdvisory() : nullptr;
  if (advisory == nullptr) return;
  try {
    advisory->send("PLUGIN_TRANSFORMATION_ERROR", "ERROR", MBasicString("HACK#") + error.getDescription(0), tree,
                   MAdvisory::s_sProcessTransport);
  } catch (const MException& failed) {
    // The message is dropped either way; the receiving path must not fail for this.
    std::fprintf(stderr, "The plug-in advisory could not be sent: %s\n", failed.getDescription(1).c_str());
  }
}

}  // namespace

MTransformationPlugin::MTransformationPlugin(MApp* app, const MBasicString& name, const MBasicString& identifier)
    : MComponent(app, name), m_identifier(identifier), m_pDllHandle(nullptr) {}

// Only forgets the handle. Closing the library here could unmap the code of the derived destructor
// that is still in progress, so unloadTPPlugin closes it after the delete.
MTransformationPlugin::~MTransformationPlugin() { m_pDllHandle = nullptr; }

// Null means success; otherwise the caller owns the returned exception and `*plugin` has not been
// written.
extern "C" MException* loadTPPlugin(MApp* app, const MBasicString& library, const MBasicString& pluginName,
                                    MTransformationPlugin** plugin) {
  try {
    // A library given as "abc" is opened as "libabc.so".
    void* handle = sii_DllLoadLibrary((MBasicString("lib") + library + ".so").c_str());
    if (handle == nullptr) return newLoaderError(M_ERR_PLUGIN_NOT_LOADED, library, __LINE__);
    auto create = reinterpret_cast<CreateTransformationPluginFunction>(
        sii_DllGetProcAddress(handle, "CreateTransformationPlugin"));
    if (create == nullptr) {
      // The text of the failed lookup, before closing can replace it.
      MException* error = newLoaderError(M_ERR_PLUGIN_NO_SYMBOL, library, __LINE__);
      sii_DllFreeLibrary(handle);
      return error;
    }
    MTransformationPlugin* created = nullptr;
    // A failed creation keeps its library open: what it built may still run its code.
    if (MException* error = create(app, pluginName, &created)) return error;
    // A factory may report no error and still make nothing; the caller then gets null for both the
    // error and the plug-in.
    if (created != nullptr) {
      created->setDllFile(library);
      created->setDllHandle(handle);
    }
    if (plugin != nullptr) *plugin = created;
    return nullptr;
  } catch (const MException& error) {
    // Copied to the heap because the caught object ends with this handler.
    return new MException(error);
  }
}

extern "C" MException* unloadTPPlugin(MTransformationPlugin* plugin) {
  if (plugin == nullptr) return nullptr;
  // The handle and file name are read before the delete, since both live in the plug-in. The
  // delete precedes the closing, since the plug-in's destructor may be code in that library.
  void* handle = plugin->getDllHandle();
  const MBasicString file = plugin->getDllFile();
  delete plugin;
  // A null handle means there is no library to close. When closing fails, the plug-in is already
  // gone, so the caller must not use its pointer again or retry with it.
  if (handle != nullptr && sii_DllFreeLibrary(handle) != 0) {
    return newLoaderError(M_ERR_PLUGIN_NOT_UNLOADED, file, __LINE__);
  }
  return nullptr;
}

MBasicString getTPluginEndpointName(const MBasicString& name, const MComponentRegistry* registry) {
  const std::string text(name.c_str());
  // The part after the last caret counts: "A^B^Orders" gives "Orders" if the registry has a
  // component of that name, otherwise the whole text. A name without a caret, or ending in one, is
  // returned unchanged.
  const std::string::size_type caret = text.rfind('^');
  if (caret == std::string::npos || caret + 1 == text.size() || registry == nullptr) return name;
  const MBasicString component(text.substr(caret + 1).c_str());
  return registry->getComponentByName(component) != nullptr ? component : name;
}

void putPluginstamp(MTree& tree, MBasicString& pluginName, MBasicString& endpoint, unsigned char direction) {
  // This format gets a nested tree holding the plug-in name and endpoint, without the direction.
  // Other formats get plain text, such as "Orders OUT" or "Orders IN".
  if (tree.getMessageFormat() == M_YXQV_MESSAGE_FORMAT) {
    MTree stamp(M_YXQV_MESSAGE_FORMAT);
    stamp.append(pluginName, endpoint);
    tree.setProperty(pluginName, &stamp);
    return;
  }
  tree.setProperty(pluginName, endpoint + (direction == M_TP_OUTBOUND ? " OUT" : " IN"));
}

// Answers 1 when the message may go on and 0 when a plug-in refused it. After a 0 the tree may
// already carry changes and stamps from the plug-ins before the refusal.
extern "C" int plugin_transform(MComponentRegistry* registry, const MBasicString& endpoint,
                                MList<MBasicString>* plugins, MTree& tree, unsigned char direction) {
  const MList<MBasicString>* names = plugins;
  // Only a null list falls back to the registry's; an empty list runs no plug-ins and answers 1.
  if (names == nullptr && registry != nullptr) names = registry->GetTransformationPluginVector();
  if (names == nullptr) return 1;
  MBasicString shown = getTPluginEndpointName(endpoint, registry);
  const unsigned int count = names->size();
  for (unsigned int i = 0; i < count; ++i) {
    // With three names, outbound takes indexes 0, 1, 2 and inbound 2, 1, 0, so the transformation
    // applied last by the sender is undone first.
    MBasicString name = (*names)[direction == M_TP_OUTBOUND ? i : count - 1 - i];
    MTransformationPlugin* plugin =
        MTransformationPlugin::downCast(registry != nullptr ? registry->getComponentByName(name) : nullptr);
    // A name with no plug-in component behind it does not refuse the message.
    if (plugin != nullptr) {
      if (direction == M_TP_OUTBOUND) {
        // An exception from an outbound plug-in passes to the caller, unlike the inbound case.
        if (!plugin->transformOutbound(shown, tree)) return 0;
      } else {
        try {
          // A plain false drops the message without an advisory; only a raised MException is
          // reported.
          if (!plugin->transformInbound(shown, tree)) return 0;
        } catch (const MException& error) {
          adviseInboundFailure(registry, error, tree);
          return 0;
        }
      }
    }
    putPluginstamp(tree, name, shown, direction);
  }
  return 1;
}
