// The states an application goes through, as MApp::getState reports them.
#ifndef APP_MAPPSTATE_H
#define APP_MAPPSTATE_H

enum MAppState {
  M_APP_CONSTRUCTED = 1,   // body built, start not yet run
  M_APP_INITIALIZING = 2,  // first start steps done
  M_APP_INITIALIZED = 3,   // every start step done; the adapter's onInitialization runs here
  M_APP_STARTED = 4,       // start complete, plug-ins started
  M_APP_STOPPING = 5,      // stop accepted, shutdown under way
  M_APP_STOPPED = 6        // shutdown done
};

#endif
