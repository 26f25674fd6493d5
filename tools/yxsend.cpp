// Publishes one message carrying a text on a subject of the bus.
#include "tools/YxSender.h"

int main(int argc, char** argv) { return yxsend::run(argc, argv); }
