// The broker every test of this program shares, started once before the first test.
#ifndef KOVDLX_STOMP_BROKER_ENVIRONMENT_H
#define KOVDLX_STOMP_BROKER_ENVIRONMENT_H

#include "support/StompTestBroker.h"

StompTestBroker& testBroker();

#endif
