/*
 * Publishes a DNS-SD service and browses for one through the avahi client, whose callbacks run on
 * a poll thread. Starting or stopping takes the poll lock around client calls; results come back
 * through the free callbacks, which receive the object as their user pointer. A found service goes
 * from browser to resolver to resolved(), which decides whether it becomes the server. Strings and
 * the connected flag are shared between threads under mutex_. Where both locks are needed, the
 * poll lock comes first, since callbacks already hold it when they take mutex_.
 */
#include "RunTime/Osc/ServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <iostream>

// A null client means that nothing can be published or browsed; a null group or browser means that
// activity is not under way. The error code is filled in by avahi_client_new and kept so that
// startService can report the reason later.
struct ServiceDiscovery::Avahi {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    int error = 0;
};

namespace {

// A name the network gives, as text of at most 255 bytes; a longer one is named so.
std::string network_name(const char* name) {
    const std::string text = name ? name : "";
    if (text.size() <= 255) return text;
    std::cerr << "ofxBonjour: Error: unable to encode name !!!" << std::endl;
    return "<ofxBonjour error in name encoding>";
}

// Runs on the poll thread when the group changes state. It reads the names through the locking
// getters, so mutex_ must not be held by the thread that gets here.
void discovery_published(AvahiEntryGroup* g, AvahiEntryGroupState state, void* user) {
    auto* self = static_cast<ServiceDiscovery*>(user);
    if (state == AVAHI_ENTRY_GROUP_FAILURE || state == AVAHI_ENTRY_GROUP_COLLISION) {
        std::cerr << "Error: "
                  << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))
                  << std::endl;
        return;
    }
    if (state != AVAHI_ENTRY_GROUP_ESTABLISHED) return;
    std::cerr << "type: _corvala._tcp." << std::endl
              << "domain: local" << std::endl
              << "port: 7777" << std::endl
              << "name: " << network_name(self->getServiceName().c_str()) << std::endl
              << "device ip: " << self->getDeviceIp() << std::endl;
    std::string shown = self->getDeviceHostName();
    // Each byte that is not a letter or digit is masked, so "studio-2.lan" is written as
    // "studioX2Xlan". The cast to unsigned char is needed because isalnum is undefined for
    // negative values.
    for (char& c : shown)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = 'X';
    std::cerr << "device host name: " << (shown.empty() ? "<empty>" : shown) << std::endl;
}

void discovery_resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol,
                        AvahiResolverEvent event, const char*, const char*, const char*,
                        const char* host_name, const AvahiAddress* address, uint16_t port,
                        AvahiStringList*, AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<ServiceDiscovery*>(user);
    if (event != AVAHI_RESOLVER_FOUND) {
        std::cerr << "Error resolving service" << std::endl;
    } else if (address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        self->resolved(text, port, network_name(host_name));
    }
    // The browser callback keeps no pointer to the resolver it makes, so it is freed here on
    // success and failure alike. Each resolver therefore reports once.
    avahi_service_resolver_free(r);
}

void discovery_browsed(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<ServiceDiscovery*>(user);
    // No line end is written here: each case of the switch completes the line in its own way.
    std::cerr << "----------------------";
    switch (event) {
    case AVAHI_BROWSER_FAILURE:
        std::cerr << "Error: "
                  << avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b)))
                  << std::endl;
        return;
    case AVAHI_BROWSER_REMOVE:
        std::cerr << "Service was removed." << std::endl;
        self->removed();
        return;
    case AVAHI_BROWSER_NEW:
        std::cerr << std::endl;
        // The resolver works on the interface and protocol where the service was seen, and is
        // asked for an IPv4 address. Its answer arrives later in discovery_resolved; only a
        // failure to create it is reported here.
        if (!avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol,
                                        name, type, domain, AVAHI_PROTO_INET,
                                        static_cast<AvahiLookupFlags>(0), discovery_resolved, self))
            std::cerr << "Error resolving service" << std::endl;
        return;
    default:
        std::cerr << std::endl;
        return;
    }
}

void discovery_client_state(AvahiClient*, AvahiClientState, void*) {}

} // namespace

// The client is built on the poll object, so that comes first. The thread starts last, and only
// with a client, so a failure at either step leaves client null and the other methods check for
// that.
ServiceDiscovery::ServiceDiscovery() : avahi_(std::make_unique<Avahi>()) {
    avahi_->poll = avahi_threaded_poll_new();
    if (!avahi_->poll) return;
    avahi_->client =
        avahi_client_new(avahi_threaded_poll_get(avahi_->poll), static_cast<AvahiClientFlags>(0),
                         discovery_client_state, this, &avahi_->error);
    if (!avahi_->client) return;
    avahi_threaded_poll_start(avahi_->poll);
}

ServiceDiscovery::~ServiceDiscovery() {
    // Stopping the thread first means no callback can run while the client is being freed. The
    // poll object goes last because the client still uses it during its own release. The
    // destructor must not run on the poll thread, which cannot stop itself.
    if (avahi_->poll) avahi_threaded_poll_stop(avahi_->poll);
    // Freeing the client frees its groups and browsers.
    if (avahi_->client) avahi_client_free(avahi_->client);
    if (avahi_->poll) avahi_threaded_poll_free(avahi_->poll);
}

bool ServiceDiscovery::running() const {
    // Decided once by the constructor and not changed afterwards.
    return avahi_->client != nullptr;
}

void ServiceDiscovery::startService() {
    startService("_corvala._tcp.", "", 7777, "local");
}

void ServiceDiscovery::startService(const std::string& type, const std::string& name, int port,
                                    const std::string& domain) {
    if (!avahi_->client) {
        // Without the daemon there is nothing to publish on: one line says why.
        std::cerr << "Could not register Bonjour service: " << avahi_strerror(avahi_->error)
                  << std::endl;
        return;
    }
    {
        // The address and host name are stored before publication, because discovery_published
        // prints them. The block ends before the poll lock is taken, which keeps the lock order.
        std::lock_guard<std::mutex> hold(mutex_);
        deviceIp = GetMyIPAddress();
        char host[256] = {};
        // One byte less than the buffer is offered, so the zeroed last byte still ends the string
        // when a long name is cut. If the call fails the name is empty.
        gethostname(host, sizeof host - 1);
        deviceHostName = host;
    }
    std::string service_type = type;
    // Takes off one final dot: "_corvala._tcp." becomes "_corvala._tcp".
    if (!service_type.empty() && service_type.back() == '.') service_type.pop_back();
    // The poll thread is already running, so client calls from another thread need this lock. It
    // also holds callbacks back until the unlock, by which time serviceName is set.
    avahi_threaded_poll_lock(avahi_->poll);
    avahi_->group = avahi_entry_group_new(avahi_->client, discovery_published, this);
    // The machine's own name when none is given.
    const std::string shown = name.empty() ? avahi_client_get_host_name(avahi_->client) : name;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        serviceName = shown;
    }
    // The steps stop at the first failure. The null host stands for this machine's own name, and
    // the last null ends an empty list of TXT records. The port must fit 16 bits, as the cast
    // would turn 65537 into 1. Success here means only that the request was handed over; a
    // collision is reported later to discovery_published.
    const bool ok = avahi_->group &&
                    avahi_entry_group_add_service(avahi_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                  static_cast<AvahiPublishFlags>(0), shown.c_str(),
                                                  service_type.c_str(), domain.c_str(), nullptr,
                                                  static_cast<uint16_t>(port), nullptr) == 0 &&
                    avahi_entry_group_commit(avahi_->group) == 0;
    if (!ok) {
        // A group that failed halfway is released and the pointer cleared, so that stopService
        // finds nothing to stop.
        if (avahi_->group) avahi_entry_group_free(avahi_->group);
        avahi_->group = nullptr;
        std::cerr << "Could not register Bonjour service" << std::endl;
    }
    avahi_threaded_poll_unlock(avahi_->poll);
}

void ServiceDiscovery::stopService() {
    // The pointer is tested before locking; callbacks do not touch it, but calls that start and
    // stop the service must not overlap on different threads.
    if (!avahi_->group) return;
    avahi_threaded_poll_lock(avahi_->poll);
    // Freeing the group withdraws the announcement.
    avahi_entry_group_free(avahi_->group);
    avahi_->group = nullptr;
    avahi_threaded_poll_unlock(avahi_->poll);
}

void ServiceDiscovery::discoverService() {
    discoverService("_corvala._tcp.", "local");
}

void ServiceDiscovery::discoverService(const std::string& type, const std::string& domain) {
    // Without the daemon, publication already said so: nothing more is written.
    if (!avahi_->client) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Only the flag is reset; the last server address stays readable until another is accepted
        // or a removal clears it. The device address is refreshed because resolved() uses it to
        // recognise this machine's own announcement.
        connected = false;
        deviceIp = GetMyIPAddress();
    }
    std::string service_type = type;
    if (!service_type.empty() && service_type.back() == '.') service_type.pop_back();
    avahi_threaded_poll_lock(avahi_->poll);
    avahi_->browser = avahi_service_browser_new(
        avahi_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, service_type.c_str(), domain.c_str(),
        static_cast<AvahiLookupFlags>(0), discovery_browsed, this);
    if (!avahi_->browser)
        std::cerr << "Error browsing for service: " << type << ", " << domain << std::endl;
    avahi_threaded_poll_unlock(avahi_->poll);
}

void ServiceDiscovery::stopDiscoverService() {
    // Ends the search only: a server already found stays connected.
    if (!avahi_->browser) return;
    avahi_threaded_poll_lock(avahi_->poll);
    avahi_service_browser_free(avahi_->browser);
    avahi_->browser = nullptr;
    avahi_threaded_poll_unlock(avahi_->poll);
}

std::string ServiceDiscovery::GetMyIPAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "0.0.0.0";
    std::string local, cellular;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be ruled out before its
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        const std::string address = text;
        if (address == "127.0.0.1" || address == "0.0.0.0") continue;
        std::cerr << "interface name / ip address: " << i->ifa_name << " / " << address
                  << std::endl;
        (std::string(i->ifa_name) == "pdp_ip0" ? cellular : local) = address;
    }
    freeifaddrs(list);
    return !local.empty() ? local : !cellular.empty() ? cellular : "0.0.0.0";
}

void ServiceDiscovery::resolved(const std::string& address, int port,
                                const std::string& host_name) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (address == "0.0.0.0" || address == "127.0.0.1" || address == deviceIp) {
        std::cerr << "Not connecting to self: " << address << ", " << port << std::endl;
        return;
    }
    std::cerr << "* Successful connection: " << address << ", " << port << std::endl;
    serverIp = address;
    serverHostName = host_name;
    connected = true;
}

void ServiceDiscovery::removed() {
    std::lock_guard<std::mutex> hold(mutex_);
    serverHostName.clear();
    serverIp.clear();
    connected = false;
}

// The getters return copies made while the lock is held, because the poll thread may rewrite the
// strings at any moment.
std::string ServiceDiscovery::getServerIp() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return serverIp;
}
std::string ServiceDiscovery::getDeviceIp() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return deviceIp;
}
std::string ServiceDiscovery::getServiceName() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return serviceName;
}
std::string ServiceDiscovery::getDeviceHostName() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return deviceHostName;
}
bool ServiceDiscovery::isConnectedToService() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return connected;
}
