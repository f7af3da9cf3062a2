// While the editor link is on, the object announces itself on the local network with
// DNS-SD over multicast DNS (service "_corvala._tcp", domain "local", port 7777) and
// browses for the same service, so that a tablet that announces itself is found: the first
// IPv4 address of a found service that is not this machine's becomes the server address.
// The avahi daemon's client library does the work on a poll thread of its own; without a
// daemon, publication fails with one line on standard error and nothing else changes.
// Every diagnostic goes to standard error, none to the console.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class ServiceDiscovery {
public:
    ServiceDiscovery();
    ~ServiceDiscovery();
    ServiceDiscovery(const ServiceDiscovery&) = delete;
    ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;

    void startService();
    void startService(const std::string& type, const std::string& name, int port,
                      const std::string& domain);
    void stopService();
    void discoverService();
    void discoverService(const std::string& type, const std::string& domain);
    void stopDiscoverService();

    // This machine's IPv4 address on its local network, "0.0.0.0" when none.
    static std::string GetMyIPAddress();
    std::string getServerIp() const;
    std::string getDeviceIp() const;
    std::string getDeviceHostName() const;
    // The name the service was published under (the machine's own when none was given).
    std::string getServiceName() const;
    bool isConnectedToService() const;
    // Whether the daemon answered: publication and browsing can work.
    bool running() const;

    // What a resolved service's address does to the server address (the resolver calls it).
    void resolved(const std::string& address, int port, const std::string& host_name);
    void removed();

    struct Avahi;

private:
    std::unique_ptr<Avahi> avahi_;
    mutable std::mutex mutex_;
    std::string deviceHostName, deviceIp, serverHostName, serverIp, serviceName;
    bool connected = false;
};
