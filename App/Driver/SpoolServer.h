// The app's end of the spool connection: listens on 127.0.0.1, serves each
// connection of the CUPS backend on a thread of its own, stores the announced
// document as a PDF file in the incoming folder, hands header and file to
// `take` and answers the backend with one line.
#pragma once

#include "Runtime/Thread.h"
#include "SpoolWire/SpoolWire.h"
#include "SpoolWire/TcpSocketTable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel {

class SpoolServer {
public:
    // Gives the new job's id once the job is stored ("OK <id>"), or nothing when it was
    // refused ("ERR refused"). Throws when the document or the job could not be stored
    // ("ERR cannot store the document": the printing system keeps the job); a StoreError
    // is taken as logged by the intake, any other error is logged here. On every answer
    // but OK the server removes the file. Runs on the main actor, one job at a time,
    // while the connection's thread waits for it.
    using Take = std::function<std::optional<std::string>(const SpoolWire::Header& header,
                                                          const std::filesystem::path& file)>;

    struct Options {
        std::uint16_t port = SpoolWire::port; // 0 takes any free port
        std::size_t maxConnections = 8;       // served at once; more wait to be accepted
        std::chrono::milliseconds receiveTimeout{120000};
        // How long accepting rests when the process or the system is out of
        // descriptors or memory (on Clock::current()).
        std::chrono::milliseconds acceptPause{500};
        // Only the printing system hands over jobs: its backend user (lp) and root.
        std::vector<uid_t> trustedUsers = printingSystemUsers();
        // The owner of the peer's end of an accepted connection.
        std::function<SocketOwner(const sockaddr_in& self, const sockaddr_in& peer)> peerOwner =
            clientEndOwner;
        // How long a stop waits for the hand-overs under way to be answered (on Clock::current()).
        std::chrono::milliseconds stopLimit{10000};
        // Tests: called on the connection's thread once its answer went out.
        std::function<void(const std::string& answer)> answered;
        // While another program holds the port, start() tries again this often (on
        // Clock::current()) until it listens or stops; zero: it does not try again.
        std::chrono::milliseconds retryEvery{5000};
        // Told on the server's thread when the port is found held (true) and once it is
        // listened on after all (false).
        std::function<void(bool held)> portHeld;
    };

    SpoolServer(std::filesystem::path dir, Take take, Options options);
    SpoolServer(std::filesystem::path dir, Take take)
        : SpoolServer(std::move(dir), std::move(take), Options{}) {}
    ~SpoolServer();

    SpoolServer(const SpoolServer&) = delete;
    SpoolServer& operator=(const SpoolServer&) = delete;

    // Opens the listening socket; true when listening. Connections wait until start().
    // So a program learns that another copy holds the port before it builds its driver.
    bool listen();
    // Makes the incoming folder (nothing before: the server writes nothing into the app's
    // folder before its driver locked it), listens (unless it already does) and starts the
    // accept thread; true when listening.
    // When the port is held, it tells `portHeld`, goes on trying every `retryEvery` and
    // serves as soon as the port is free (false now). A server that was stopped serves
    // again after start().
    bool start();
    // Stops accepting (new connections are refused from then on), then answers every
    // connection it serves before it closes it: a job the intake stored hears "OK", any
    // other hand-over the closing refusal (the backend sends it again), a document still
    // arriving is cut short for that refusal. Waits at most `stopLimit` for the answers,
    // then breaks off what is left and waits for its threads, also for a job that is in
    // the intake on the main actor: so call it (and the destructor) off the main actor,
    // or when no backend is connected.
    void stop();
    // The port listened on (after start()).
    std::uint16_t port() const;

    static std::vector<uid_t> printingSystemUsers();
    static SocketOwner clientEndOwner(const sockaddr_in& self, const sockaddr_in& peer);

private:
    struct Connection {
        int fd = -1;
        bool done = false;
        bool handing = false; // its job is in the intake: its answer waits for the intake's word
        Thread thread;
    };

    // What one connection brought: a stored document with its header, or the
    // refusal to answer (empty: end without a word).
    struct Incoming {
        std::optional<SpoolWire::Header> header;
        std::filesystem::path file;
        std::string refusal;

        static Incoming refused(std::string answer) { return {std::nullopt, {}, std::move(answer)}; }
    };

    // A listening socket on the port, or -1 with the reason in `error`.
    int openPort(int& error) const;
    // Tries the held port again every `retryEvery`; true once it listens, false when stopped.
    bool waitForPort();
    void acceptLoop();
    // Waits out a shortage of descriptors or memory; false when stopped meanwhile.
    bool restAfter(int error);
    void serve(Connection& connection, const sockaddr_in& peer);
    bool admit(int fd, const sockaddr_in& peer) const;
    Incoming receiveDocument(int fd) const;
    std::string handOver(const SpoolWire::Header& header, const std::filesystem::path& file) const;
    void answerAndEnd(Connection& connection, const std::string& answer);
    void finish(Connection& connection);
    void reapFinished();
    std::filesystem::path incomingName(SpoolWire::Route route) const;

    const std::filesystem::path dir_;
    const Take take_;
    const Options options_;

    std::mutex lock_;
    std::condition_variable changed_;
    int listenFd_ = -1;
    std::atomic<std::uint16_t> boundPort_{0};
    bool stopping_ = false;
    std::stop_source stopSource_;
    // Requested once a stop finds no connection left to answer.
    std::stop_source settled_;
    std::size_t active_ = 0;
    std::list<Connection> connections_;
    Thread acceptThread_;
};

} // namespace vantrel
