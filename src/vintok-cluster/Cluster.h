// Several hosts of one meeting, linked over NATS (target vintok::cluster). Each runs this beside
// its participant:
//
//     vintok::ClusterOptions options;
//     options.servers = "nats://nats.example.org:4222";
//     options.meeting = "budget-2027";
//     vintok::Cluster cluster(host, options); // `host` hosts a meeting
//     if (!cluster.start())
//         complain(cluster.lastFailure());
//
// The hosts of a meeting find each other by its identifier. To their members it is one meeting with
// one roster, one lead and one clock. docs/cluster.md tells what is promised and what goes over the
// wire. Whoever may use the NATS servers' subjects is trusted with the meeting.
#ifndef VINTOK_CLUSTER_CLUSTER_H
#define VINTOK_CLUSTER_CLUSTER_H

#include "vintok/Export.h"
#include "vintok/TCPAddress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vintok {

class ConferenceParticipant;

namespace cluster {
struct State;
}

struct ClusterOptions {
    // URLs with commas between them: "nats://user:password@host:4222", "tls://token@host". One that
    // answers is enough, and tells of the others of its own cluster.
    std::string servers;
    // The meeting: any text, the same at all of its hosts.
    std::string meeting;

    // A file of credentials (.creds), and PEM files for TLS: whom to trust, in place of the
    // system's roots, and what this side shows.
    std::string credentials;
    std::string tlsRoots;
    std::string tlsCertificate;
    std::string tlsKey;

    // Everybody everywhere gets what is said in one order, which JetStream keeps: the servers must
    // have that switched on. All hosts of a meeting must say the same here. `history`: who joins
    // later is given so many of the last messages.
    bool ordered = false;
    std::uint32_t history = 0;

    // Milliseconds without a word from a host until its members leave here.
    std::uint32_t hostTimeout = 3000;
    // Bytes that may be under way to the other hosts before those who talk here are held up, and
    // that are kept for a host that is gone, at most `retention` milliseconds long.
    std::uint64_t window = 32 << 20;
    std::uint32_t retention = 60000;

    // What this host is called at the others; empty: its address. What callers are told to call,
    // where that is not the participant's address.
    std::string name;
    std::string advertised;
    unsigned short advertisedPort = 0;
    // How many members this host takes, for those who look for a host; 0: any number.
    std::uint32_t mostMembers = 0;
};

struct ClusterHost {
    std::string name;
    TCPAddress address;     // of the participant
    std::string advertised; // what callers call, with `port`
    unsigned short port = 0;
    std::uint32_t members = 0; // without the host itself
    std::uint32_t mostMembers = 0;
    bool authority = false;
    bool self = false;
};

// Since `start`.
struct ClusterMetrics {
    std::uint64_t messagesOut = 0; // said here, for the others
    std::uint64_t messagesIn = 0;  // said elsewhere
    std::uint64_t bytesOut = 0;    // of those
    std::uint64_t bytesIn = 0;
    std::uint64_t packetsOut = 0; // given to NATS
    std::uint64_t packetsIn = 0;
    std::uint64_t sentAgain = 0;  // packets that others had missed
    std::uint64_t askedAgain = 0; // packets that were missed here
    std::uint64_t lost = 0;       // packets that could not be had any more
    std::uint64_t refused = 0;    // packets and items that were none, or out of place
    std::uint64_t hostsLost = 0;  // that went without a goodbye
    std::uint64_t reconnects = 0; // to NATS
    std::uint64_t waiting = 0;    // bytes that not every host has acknowledged
    std::uint32_t hosts = 0;      // of the meeting, this one included
    bool connected = false;
};

struct ClusterEvent {
    enum Kind : std::uint8_t {
        hostCame,
        hostWent,
        authorityMoved, // to `host`; without a name: to nobody as yet
        connected,      // to NATS, again
        disconnected    // `text` tells why
    };
    Kind kind = hostCame;
    ClusterHost host;
    std::string text;
};

// A cluster belongs to its participant's thread. That thread's loop does all of its work; NATS's
// own threads only hand packets over. Callbacks run in the loop.
class VINTOK_CLUSTER_API Cluster final {
public:
    // The participant must outlive the cluster, or `stop` be called before its end.
    Cluster(ConferenceParticipant &host, const ClusterOptions &options);
    // Stops. Not in a callback of its own.
    ~Cluster();
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // Connects, which it tries for five seconds, joins the other hosts of the meeting, and installs
    // itself as the participant's link. False, with `lastFailure`, when there is no server, it does
    // not let this host in, or the participant hosts no meeting. Not in a callback of the
    // participant.
    bool start();
    // Says goodbye to the others, who go on without this host and its members, and takes the link
    // away. May block for a second. In a callback it takes effect when that has returned.
    void stop();
    bool running() const;

    // The hosts of the meeting, this one first.
    std::vector<ClusterHost> hosts() const;
    // The name of the host that a party is at; empty for nobody in the meeting.
    std::string hostOf(const TCPAddress &party) const;
    ClusterMetrics metrics() const;

    using HostsCallback = void (*)(Cluster *cluster, const ClusterEvent &event, void *data);
    void setHostsCB(HostsCallback callback, void *data);

    // Why `start` has failed, or what NATS complained of last.
    std::string lastFailure() const;

    // The hosts of a meeting that answer within so many milliseconds, for somebody who wants to
    // call one: those that take further members first, and of these the one with the fewest. Blocks
    // until all have answered. Of the options those that lead to the servers count, and `meeting`.
    // None, with `failure`, if there is none or no server.
    static std::vector<ClusterHost> find(const ClusterOptions &options, std::uint32_t milliseconds,
                                         std::string &failure);

private:
    std::unique_ptr<cluster::State> m_state;
};

} // namespace vintok

#endif
