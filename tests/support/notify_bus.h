// A private session bus for tests: `dbus-run-session` running the test
// notification service (tests/support/notification_server.py), which records
// every notification it is sent, or the bus alone with nobody serving.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One notification as the service received it (UTF-8).
struct CReceivedNote {
    std::string App, Icon, Summary, Body;
};

struct CNotificationBus {
    pid_t Pid = -1;       // dbus-run-session
    int InputFd = -1;     // the service's standard input: closing it ends service and bus
    std::string Dir;      // scratch folder with the ready and record files
    std::string Address;  // the bus address, once started

    // Starts the bus, with the notification service unless withService is
    // false, and waits until it serves; false when that took over timeoutMs.
    // A stalled service records every notification and never answers.
    bool Start(bool withService, int timeoutMs = 15000, bool stalled = false);
    // Makes it this process's session bus (DBUS_SESSION_BUS_ADDRESS).
    void Use() const;
    // The notifications received so far, waiting up to timeoutMs for `count`.
    std::vector<CReceivedNote> Received(size_t count = 0, int timeoutMs = 5000) const;
    // Ends the service and the bus and removes the scratch folder.
    void Stop();
    ~CNotificationBus() { Stop(); }
};
