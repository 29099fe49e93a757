// veltrane-finder-peer: the stand-in Finder. It answers the desktop-icon questions of Veltrane on the
// socket named after the Finder's bundle identifier, from a JSON desktop (--json FILE: tests and
// scripts/run) or from the user's real desktop (--desktop). Veltrane starts it with --desktop when nobody
// answers at launch; it then lives as long as the session: it ends when the session bus goes away, or
// when another peer has taken its socket over.

#include "platform/appleevents/EventSocket.hpp"
#include "tools/finder-peer/FinderAnswers.hpp"
#include "tools/finder-peer/JsonDesktop.hpp"
#include "tools/finder-peer/RealDesktop.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {
namespace ae = veltrane::appleevents;
using namespace veltrane::finderpeer;

// Connections held at once; more wait in the listening socket's queue until one ends.
constexpr std::size_t maximumConnections = 64;
// How long accepting rests after this process ran out of descriptors.
constexpr guint descriptorRestMs = 250;

struct Peer;

// One client. Its events are answered one at a time: the next one is read only when the answer to the
// last has gone out, so a client that does not read its answers holds only itself.
struct Connection {
    Peer *peer = nullptr;
    veltrane::FileDescriptor socket;
    guint watch = 0;                      // readable or, with an answer waiting for room, writable
    guint delay = 0;                      // a scripted delay before the answer
    std::vector<std::uint8_t> unsent;     // the answer not sent yet (delayed, or no room in the client's queue)
};

struct Peer {
    std::unique_ptr<DesktopSource> source;
    std::unique_ptr<ae::EventListener> listener;
    std::map<int, std::unique_ptr<Connection>> connections;
    GMainLoop *loop = nullptr;
    guint listening = 0;                  // the listener's watch; none at the cap or while accepting rests
    guint resting = 0;                    // the timer that ends a rest after running out of descriptors
};

gboolean onReadable(gint fd, GIOCondition condition, gpointer data);
gboolean onWritable(gint fd, GIOCondition condition, gpointer data);
gboolean onConnection(gint fd, GIOCondition condition, gpointer data);

// Watches the listener again unless the connections are at their cap or accepting rests.
void listen(Peer &peer) {
    if (!peer.listening && !peer.resting && peer.connections.size() < maximumConnections)
        peer.listening = g_unix_fd_add(peer.listener->fd(), G_IO_IN, onConnection, &peer);
}

// Ends a connection. A callback of the connection clears its own id first and returns G_SOURCE_REMOVE.
void closeConnection(Peer &peer, int fd) {
    auto found = peer.connections.find(fd);
    if (found == peer.connections.end())
        return;
    for (guint source : {found->second->watch, found->second->delay})
        if (source)
            g_source_remove(source);
    peer.connections.erase(found);
    listen(peer);
}

void watchReadable(Connection &connection) {
    connection.watch = g_unix_fd_add(connection.socket.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable,
                                     &connection);
}

// Sends `reply`, or keeps it until the client's queue has room.
void answer(Connection &connection, std::vector<std::uint8_t> reply) {
    switch (ae::trySendPacket(connection.socket.get(), reply)) {
    case ae::SendOutcome::sent:
        watchReadable(connection);
        return;
    case ae::SendOutcome::full:
        connection.unsent = std::move(reply);
        connection.watch = g_unix_fd_add(connection.socket.get(), GIOCondition(G_IO_OUT | G_IO_HUP | G_IO_ERR),
                                         onWritable, &connection);
        return;
    case ae::SendOutcome::failed:
        closeConnection(*connection.peer, connection.socket.get());
        return;
    }
}

gboolean onWritable(gint, GIOCondition, gpointer data) {
    auto &connection = *static_cast<Connection *>(data);
    connection.watch = 0;
    answer(connection, std::exchange(connection.unsent, {}));
    return G_SOURCE_REMOVE;
}

gboolean sendDelayed(gpointer data) {
    auto &connection = *static_cast<Connection *>(data);
    connection.delay = 0;
    answer(connection, std::exchange(connection.unsent, {}));
    return G_SOURCE_REMOVE;
}

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto &connection = *static_cast<Connection *>(data);
    Peer &peer = *connection.peer;
    bool closed = false;
    auto packet = ae::receivePacket(fd, 0, closed);
    if (closed) {
        connection.watch = 0;
        closeConnection(peer, fd);
        return G_SOURCE_REMOVE;
    }
    if (!packet)
        return G_SOURCE_CONTINUE;
    auto event = ae::decodeEvent(packet->data(), packet->size());
    if (!event)
        return G_SOURCE_CONTINUE;
    PeerAnswer reply = answerEvent(*event, *peer.source);
    connection.watch = 0;   // nothing more is read from this client until its answer has gone out
    if (reply.drop) {
        closeConnection(peer, fd);
        return G_SOURCE_REMOVE;
    }
    auto bytes = ae::encodeEvent(reply.reply);
    if (reply.delay > 0) {
        connection.unsent = std::move(bytes);
        connection.delay = g_timeout_add(guint(std::ceil(reply.delay * 1000)), sendDelayed, &connection);
        return G_SOURCE_REMOVE;
    }
    answer(connection, std::move(bytes));
    return G_SOURCE_REMOVE;
}

gboolean endRest(gpointer data) {
    Peer &peer = *static_cast<Peer *>(data);
    peer.resting = 0;
    listen(peer);
    return G_SOURCE_REMOVE;
}

gboolean onConnection(gint, GIOCondition, gpointer data) {
    Peer &peer = *static_cast<Peer *>(data);
    veltrane::FileDescriptor socket = peer.listener->accept();
    if (socket.get() < 0) {
        if (errno != EMFILE && errno != ENFILE)
            return G_SOURCE_CONTINUE;
        // Out of descriptors: the connection stays queued and the listener readable, so watching it now
        // would only spin. Rest, then try again.
        peer.listening = 0;
        peer.resting = g_timeout_add(descriptorRestMs, endRest, &peer);
        return G_SOURCE_REMOVE;
    }
    auto connection = std::make_unique<Connection>();
    connection->peer = &peer;
    connection->socket = std::move(socket);
    const int fd = connection->socket.get();
    watchReadable(*connection);
    peer.connections[fd] = std::move(connection);
    if (peer.connections.size() < maximumConnections)
        return G_SOURCE_CONTINUE;
    peer.listening = 0;   // at the cap: listened to again when a connection ends
    return G_SOURCE_REMOVE;
}

gboolean onSignal(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_CONTINUE;
}

gboolean checkSocket(gpointer data) {
    Peer &peer = *static_cast<Peer *>(data);
    if (!peer.listener->stillListening())
        g_main_loop_quit(peer.loop);
    return G_SOURCE_CONTINUE;
}

int usage() {
    std::fprintf(stderr, "usage: veltrane-finder-peer (--json FILE | --desktop) [--bundle-identifier ID]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string json, bundleIdentifier = "com.apple.finder";
    bool realDesktop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json" && i + 1 < argc)
            json = argv[++i];
        else if (argument == "--desktop")
            realDesktop = true;
        else if (argument == "--bundle-identifier" && i + 1 < argc)
            bundleIdentifier = argv[++i];
        else
            return usage();
    }
    if (realDesktop == !json.empty())
        return usage();

    Peer peer;
    peer.loop = g_main_loop_new(nullptr, FALSE);
    GDBusConnection *session = nullptr;
    if (realDesktop) {
        // Exits with the session: the bus connection closing ends the process.
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        peer.source = std::make_unique<RealDesktop>(RealDesktop::Options::fromEnvironment());
    } else {
        peer.source = std::make_unique<JsonDesktop>(json);
    }
    try {
        peer.listener = std::make_unique<ae::EventListener>(bundleIdentifier);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "veltrane-finder-peer: %s\n", failure.what());
        return 1;
    }
    listen(peer);
    g_unix_signal_add(SIGTERM, onSignal, peer.loop);
    g_unix_signal_add(SIGINT, onSignal, peer.loop);
    g_unix_signal_add(SIGHUP, onSignal, peer.loop);
    g_timeout_add_seconds(30, checkSocket, &peer);
    std::printf("listening %s\n", peer.listener->path().c_str());
    std::fflush(stdout);
    g_main_loop_run(peer.loop);
    while (!peer.connections.empty())
        closeConnection(peer, peer.connections.begin()->first);
    for (guint source : {peer.listening, peer.resting})
        if (source)
            g_source_remove(source);
    peer.listener.reset();
    peer.source.reset();
    if (session)
        g_object_unref(session);
    g_main_loop_unref(peer.loop);
    return 0;
}
