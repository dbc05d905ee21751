// Helpers of the MQTT tests (and the MQTT benchmark): Debian's mosquitto
// broker on a free loopback port with a configuration the test writes, a
// publisher on libmosquitto, a login file made with mosquitto_passwd and a
// test CA made with the openssl command.
#pragma once

#include <mosquitto.h>
#include <pwd.h>

#include <string>
#include <vector>

#include "tests/fetcher/test_kit.h"

namespace kit {

// Runs a program to its end with its output in logPath; returns its exit status, or -1.
inline int Run(const std::string& dir, const std::vector<std::string>& argv, const std::string& logPath) {
    const pid_t pid = Spawn(dir, argv, {}, logPath);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Mosquitto() {
    // /usr/sbin is not on every user's PATH.
    return access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
}

// The mosquitto broker on the loopback. Extra holds the configuration lines
// after the listener; by default anyone may connect.
struct Broker {
    std::string Dir;  // holds mosquitto.conf and mosquitto.log
    std::string Extra = "allow_anonymous true\n";
    int Port = 0;
    pid_t Pid = -1;

    bool Start(const std::string& dir) {
        Dir = dir;
        for (int attempt = 0; attempt < 3 && Pid < 0; attempt++) {
            Port = FreePort();
            Launch();
        }
        return Pid > 0;
    }
    // Starts the broker again on the same port (retained messages are gone: no persistence).
    bool Restart() {
        Halt();
        return Launch();
    }
    void Halt() {
        Stop(Pid);
        Pid = -1;
    }
    std::string Url(const char* scheme = "mqtt") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port);
    }
    std::string Log() const { return ReadAll(Dir + "/mosquitto.log"); }
    ~Broker() { Halt(); }

  private:
    bool Launch() {
        // Started as root, mosquitto would become user "mosquitto", who cannot read the scratch folder.
        const passwd* pw = getpwuid(geteuid());
        WriteAll(Dir + "/mosquitto.conf",
                 "listener " + std::to_string(Port) +
                     " 127.0.0.1\npersistence false\nlog_type error\nlog_type warning\n"
                     "log_type notice\nuser " +
                     std::string(pw ? pw->pw_name : "root") + "\n" + Extra);
        Pid = Spawn(Dir, {Mosquitto(), "-c", Dir + "/mosquitto.conf"}, {}, Dir + "/mosquitto.log");
        if (Pid > 0 && WaitFor(10.0, [&] { return Accepts(Port); })) return true;
        Stop(Pid, SIGKILL);
        Pid = -1;
        return false;
    }
};

// A client that publishes with QoS 1 and waits for the broker's PUBACK.
struct Publisher {
    mosquitto* pMosq = nullptr;
    int Connack = -1;  // the broker's answer to CONNECT; -1 = none yet
    int Acked = 0;     // PUBACKs received

    Publisher() { mosquitto_lib_init(); }
    ~Publisher() {
        if (pMosq) {
            mosquitto_disconnect(pMosq);
            mosquitto_loop(pMosq, 50, 1);
            mosquitto_destroy(pMosq);
        }
        mosquitto_lib_cleanup();
    }
    bool Connect(int port, const std::string& user = "", const std::string& password = "",
                 const std::string& caFile = "") {
        pMosq = mosquitto_new(nullptr, true, this);
        if (!pMosq) return false;
        mosquitto_connect_callback_set(
            pMosq, [](mosquitto*, void* p, int rc) { static_cast<Publisher*>(p)->Connack = rc; });
        mosquitto_publish_callback_set(pMosq,
                                       [](mosquitto*, void* p, int) { static_cast<Publisher*>(p)->Acked++; });
        if (!user.empty()) mosquitto_username_pw_set(pMosq, user.c_str(), password.c_str());
        if (!caFile.empty()) mosquitto_tls_set(pMosq, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (mosquitto_connect(pMosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
        const double end = Now() + 5.0;
        while (Connack < 0 && Now() < end)
            if (mosquitto_loop(pMosq, 50, 1) != MOSQ_ERR_SUCCESS) return false;
        return Connack == 0;
    }
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
        const int before = Acked;
        if (mosquitto_publish(pMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                              1, retain) != MOSQ_ERR_SUCCESS)
            return false;
        const double end = Now() + 5.0;
        while (Acked == before && Now() < end)
            if (mosquitto_loop(pMosq, 50, 1) != MOSQ_ERR_SUCCESS) return false;
        return Acked > before;
    }
};

// A mosquitto password file holding one user.
inline bool MakeBrokerLogin(const std::string& dir, const std::string& user, const std::string& password) {
    return Run(dir, {"mosquitto_passwd", "-c", "-b", dir + "/broker.passwd", user, password},
               dir + "/mosquitto_passwd.log") == 0;
}

// A test CA (NAME-ca.crt, NAME-ca.key) made with the openssl command.
inline bool MakeTestCa(const std::string& dir, const std::string& name) {
    return Run(dir,
               {"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                name + "-ca.key",
                "-out",
                name + "-ca.crt",
                "-days",
                "2",
                "-subj",
                "/CN=Mizarel test CA " + name,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               dir + "/openssl.log") == 0;
}

// server.crt and server.key for 127.0.0.1 and localhost, signed by the CA NAME.
inline bool MakeServerCertificate(const std::string& dir, const std::string& caName) {
    WriteAll(dir + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    return Run(dir,
               {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
               dir + "/openssl.log") == 0 &&
           Run(dir,
               {"openssl", "x509", "-req", "-in", "server.csr", "-CA", caName + "-ca.crt", "-CAkey",
                caName + "-ca.key", "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile",
                "server.ext"},
               dir + "/openssl.log") == 0;
}

}  // namespace kit
