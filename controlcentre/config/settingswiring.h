#pragma once

class TCOMThread;
class TfKraitPreferences;
class TfEthSetup;
class TfReadConfig;
class TfViewReserve;

namespace devicelink {
class SettingsLink;
}

namespace config {

// Connects the crate settings windows to the device link: their requests go to the
// thread, the thread's and the settings link's signals come back to them. Any window
// may be null.
void connectSettingsWindows(TCOMThread &thread, devicelink::SettingsLink &link, TfKraitPreferences *preferences,
                            TfEthSetup *ethernet, TfReadConfig *readConfig, TfViewReserve *reserve);

} // namespace config
