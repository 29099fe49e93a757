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

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace {
namespace ae = veltrane::appleevents;
using namespace veltrane::finderpeer;

struct Peer;

struct Connection {
    Peer *peer = nullptr;
    veltrane::FileDescriptor socket;
    guint watch = 0;
};

struct Peer {
    std::unique_ptr<DesktopSource> source;
    std::unique_ptr<ae::EventListener> listener;
    std::map<int, std::unique_ptr<Connection>> connections;
    GMainLoop *loop = nullptr;
};

gboolean onReadable(gint fd, GIOCondition condition, gpointer data);

void closeConnection(Peer &peer, int fd) {
    auto found = peer.connections.find(fd);
    if (found == peer.connections.end())
        return;
    if (found->second->watch)
        g_source_remove(found->second->watch);
    peer.connections.erase(found);
}

void watch(Connection &connection) {
    connection.watch = g_unix_fd_add(connection.socket.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable,
                                     &connection);
}

struct Delayed {
    Peer *peer;
    int fd;
    std::vector<std::uint8_t> reply;
};

gboolean sendDelayed(gpointer data) {
    std::unique_ptr<Delayed> delayed(static_cast<Delayed *>(data));
    auto found = delayed->peer->connections.find(delayed->fd);
    if (found == delayed->peer->connections.end())
        return G_SOURCE_REMOVE;
    if (!ae::sendPacket(delayed->fd, delayed->reply)) {
        closeConnection(*delayed->peer, delayed->fd);
        return G_SOURCE_REMOVE;
    }
    watch(*found->second);   // the next event of this connection is read only now: one at a time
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
    PeerAnswer answer = answerEvent(*event, *peer.source);
    if (answer.drop) {
        connection.watch = 0;
        closeConnection(peer, fd);
        return G_SOURCE_REMOVE;
    }
    auto bytes = ae::encodeEvent(answer.reply);
    if (answer.delay > 0) {
        connection.watch = 0;
        g_timeout_add(guint(std::ceil(answer.delay * 1000)), sendDelayed, new Delayed{&peer, fd, std::move(bytes)});
        return G_SOURCE_REMOVE;
    }
    if (!ae::sendPacket(fd, bytes)) {
        connection.watch = 0;
        closeConnection(peer, fd);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean onConnection(gint, GIOCondition, gpointer data) {
    Peer &peer = *static_cast<Peer *>(data);
    veltrane::FileDescriptor socket = peer.listener->accept();
    if (socket.get() < 0)
        return G_SOURCE_CONTINUE;
    auto connection = std::make_unique<Connection>();
    connection->peer = &peer;
    connection->socket = std::move(socket);
    const int fd = connection->socket.get();
    watch(*connection);
    peer.connections[fd] = std::move(connection);
    return G_SOURCE_CONTINUE;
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
    g_unix_fd_add(peer.listener->fd(), G_IO_IN, onConnection, &peer);
    g_unix_signal_add(SIGTERM, onSignal, peer.loop);
    g_unix_signal_add(SIGINT, onSignal, peer.loop);
    g_unix_signal_add(SIGHUP, onSignal, peer.loop);
    g_timeout_add_seconds(30, checkSocket, &peer);
    std::printf("listening %s\n", peer.listener->path().c_str());
    std::fflush(stdout);
    g_main_loop_run(peer.loop);
    peer.connections.clear();
    peer.listener.reset();
    peer.source.reset();
    if (session)
        g_object_unref(session);
    g_main_loop_unref(peer.loop);
    return 0;
}
