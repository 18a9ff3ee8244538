// The connection to a serial-over-IP gateway, apart from what is spoken over
// it: one non-blocking TCP socket, the data received and not yet read, and
// the answers and commands waiting to go out. What the bytes on the wire
// mean is the codec's (GatewayCodec): the raw transport passes them as they
// are (serial/tcpchannel.h), the RFC 2217 one speaks Telnet
// (serial/rfc2217channel.h). Both are handed to the one TCP channel.
#pragma once

#include "serial/channel.h"
#include "serial/netconnect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dalmora::serial {

// Polls `fd` for input until `deadline`; false when the time is over or the
// poll failed.
bool WaitReadable(int fd, NetClock::time_point deadline);

class GatewayLink;

// What is spoken over a gateway's connection.
class GatewayCodec {
public:
    virtual ~GatewayCodec() = default;

    // Takes what arrived: the line's data appended to `data`, what the
    // protocol answers appended to `answers` (sent before the next data).
    virtual void Decode(const std::uint8_t* bytes, std::size_t count,
                        std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& answers) = 0;
    // The wire form of data, in `wire` (emptied first).
    virtual void Encode(const std::uint8_t* bytes, std::size_t count,
                        std::vector<std::uint8_t>& wire) const = 0;
    // How many bytes of wire form one data byte takes.
    virtual std::size_t WireSize(std::uint8_t byte) const = 0;

    // Right after the connection is made: the protocol's own agreement.
    virtual PortFailure Open(GatewayLink& link) = 0;
    // The line settings, sent to a gateway that takes them.
    virtual PortFailure Configure(GatewayLink& link, const LineSettings& line) = 0;
    // The gateway's own receive buffer purged at the open, its answer
    // awaited; and later without waiting.
    virtual PortFailure PurgeAtOpen(GatewayLink& link) = 0;
    virtual void Purge(GatewayLink& link) = 0;
};

class GatewayLink {
public:
    // Takes over a connected socket; `codec` outlives the link.
    GatewayLink(int fd, GatewayCodec& codec);
    ~GatewayLink();
    GatewayLink(const GatewayLink&) = delete;
    GatewayLink& operator=(const GatewayLink&) = delete;

    int fd() const { return fd_; }
    void Close();
    // The gateway ended the connection: nothing more comes.
    bool closed() const { return closed_; }
    // A send failed for good: nothing more goes.
    bool broken() const { return broken_; }
    // By when the gateway answers what the open asks of it.
    NetClock::time_point answerDeadline() const { return answerDeadline_; }

    // From the connection to the first poll, read or write: what comes is
    // the line's old traffic or, when the gateway closes the connection, its
    // words of refusal.
    bool settling() const { return settling_; }
    void EndSettling() { settling_ = false; }

    // The failure of an open that `error` (a system error of the connection)
    // ended, with the gateway's words when it closed the connection.
    PortFailure Refused(PortError kind, int error = 0) const;
    PortFailure RefusedBySystem(int error) const;

    // Sends what is pending, then `bytes`, by `deadline`; how many of
    // `bytes` went out in `sent`. A failure for good (errno EIO) breaks the
    // connection for sending.
    bool Send(const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
              std::size_t* sent = nullptr);
    // A command to go out before the next data, unless too much waits
    // already; sent as far as the connection takes it now.
    void Queue(const std::vector<std::uint8_t>& command);
    // Sends what is pending as far as the connection takes it now.
    void Flush();
    // Takes in what has arrived, without waiting and within bounds whatever
    // it carries.
    void Pump();
    // Takes in what arrives until `done` holds, the connection ends or the
    // open's answer time is over; whether `done` held.
    template <typename Done> bool Await(Done done);

    // Received data not yet read.
    std::size_t waiting() const { return data_.size() - head_; }
    void DropData() {
        data_.clear();
        head_ = 0;
    }
    // Moves up to `count` bytes of it to `buffer`; how many.
    std::size_t ReadData(std::uint8_t* buffer, std::size_t count);

private:
    // Bytes the connection holds that the system could not send yet: what a
    // gateway that stopped reading has left behind (0 when unknown).
    std::size_t Unsent() const;

    // Answers and commands waiting to go out at most, counted with what the
    // connection still holds unsent: a gateway that asks for more than it
    // reads gets no more answers, a poll never waits to send them, and they
    // never take the room that the next data needs.
    static constexpr std::size_t PendingLimit = 4096;

    int fd_;
    GatewayCodec& codec_;
    // Received data not yet read: data_[head_..].
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    // Answers and commands not yet sent: they go out before the next data,
    // and never make a read wait.
    std::vector<std::uint8_t> pending_;
    bool closed_ = false;
    bool broken_ = false;
    NetClock::time_point answerDeadline_;
    bool settling_ = true;
    std::string heard_; // the end of what came while settling
};

template <typename Done> bool GatewayLink::Await(Done done) {
    for (;;) {
        Pump();
        if (done())
            return true;
        if (closed_)
            return false;
        if (!WaitReadable(fd_, answerDeadline_))
            return false;
    }
}

} // namespace dalmora::serial
