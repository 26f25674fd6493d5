/*
 * Starts a specification with unknown factory type, no directory lookup and default reconnects.
 */
#include "jms/MJmsConnectionSpec.h"

MJmsConnectionSpec::MJmsConnectionSpec()
    : connFactoryType(0), jndiLookup(0), sslParameters(101), reconnectCount(0), reconnectDelay(0) {}
