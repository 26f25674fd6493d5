// The test programs' buses are in-process unless the run names another transport. A test
// that makes a transport on the default daemon would otherwise start the bus layer's
// daemon on demand, which outlives the test by design. CTest sets the same for every test;
// this covers a program run by hand. Tests that want a daemon name one of their own, and
// drop the setting for the programs they start.
#include <cstdlib>

namespace {

const bool g_inProcessBus = [] {
  setenv("KOVQV_TRANSPORT", "inproc", 0);
  return true;
}();

}  // namespace
