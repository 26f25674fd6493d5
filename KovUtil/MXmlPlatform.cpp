#include "KovUtil/MXmlPlatform.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <mutex>

using namespace xercesc;

namespace {

std::once_flag g_started;

void start() {
  try {
    XMLPlatformUtils::Initialize();
  } catch (const XMLException& e) {
    // The library's own transcoder may not be usable yet: its message is taken as the
    // plain ASCII it is.
    MBasicString message;
    for (const XMLCh* c = e.getMessage(); c != nullptr && *c != 0; ++c) {
      message += static_cast<char>(*c < 0x80 ? *c : '?');
    }
    M_THROW(M_ERR_XML_PARSING_ERROR, message);
  }
  // The library counts its set-ups; the one taken here is never given back, so a test
  // or tool that sets it up and tears it down again around its own use leaves it running.
}

}  // namespace

void MXmlPlatform::initialize() { std::call_once(g_started, start); }
