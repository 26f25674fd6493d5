// Constants that the factory's neighbours declare and the repository code shares. Each
// is defined by its own text, so that none depends on the order in which the library's
// static objects are built.
#include "repo/LocalDiscoverer.h"
#include "repo/MExtendedClient.h"
#include "repo/RemoteDiscoverer.h"

const MBasicString MExtendedClient::REMOTE_REF_PREFIX("__REMOTE_REFERENCE__");
const int MExtendedClient::LEN_REMOTE_REF_PREFIX = static_cast<int>(sizeof("__REMOTE_REFERENCE__") - 1);
const MBasicString MExtendedClient::REMOTE_REF_SLASH_PREFIX("__REMOTE_REFERENCE__kovcr://");
const int MExtendedClient::LEN_REMOTE_REF_SLASH_PREFIX = static_cast<int>(sizeof("__REMOTE_REFERENCE__kovcr://") - 1);

const MBasicString RemoteDiscoverer::SERVER_DISCOVERY_SUBJECT_NAME("com.kovra.repo.server_discovery.request");
const MBasicString RemoteDiscoverer::DEFAULT_SUBJECT_PREFIX("com.kovra.repo.instance_mgmt");

const MBasicString LocalDiscoverer::DEFAULT_LOCAL_INSTANCE_NAME("default");
