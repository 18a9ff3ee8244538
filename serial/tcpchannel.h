// A serial line behind a gateway, over a raw TCP connection (tcp://): the
// bytes of the line go over the connection as they are, and the gateway's
// own line settings apply. Non-blocking throughout; a write waits about one
// second at most for a stalled connection, as on a terminal.
//
// A gateway that closes the connection before the open has settled (ser2net
// does when its device is missing or another client holds the line) makes
// the open fail, and what it said then is its cause. A poll takes a bounded
// number of bytes in a bounded time, whatever they carry. A connection that
// the gateway drops is a line that hung up.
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

class TcpChannel : public Channel {
public:
    // Takes over a connected socket to the gateway named `url`.
    TcpChannel(int fd, std::string url);
    ~TcpChannel() override;
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    // The gateway's own settings apply: only the open's settle is done here,
    // where a gateway that turns the client away still makes the open fail.
    PortFailure Configure(const LineSettings& line) override;
    IoResult BytesWaiting() override;
    bool HungUp() override;
    void Purge() override;
    IoResult Read(std::uint8_t* buffer, std::size_t count) override;
    IoResult Write(const std::uint8_t* bytes, std::size_t count) override;
    void Close() override;
    int WaitHandle() const override { return fd_; }

protected:
    // What the protocol over the connection does with the bytes that came
    // (data into data_, answers into pending_), and the wire form of data.
    virtual void Take(const std::uint8_t* bytes, std::size_t count);
    virtual void Encode(const std::uint8_t* bytes, std::size_t count,
                        std::vector<std::uint8_t>& wire) const;
    // How many bytes of wire form one data byte takes.
    virtual std::size_t WireSize(std::uint8_t byte) const;
    // The gateway's own receive buffer purged at the open, its answer
    // awaited; and later without waiting.
    virtual PortFailure PurgeGatewayAtOpen() { return {}; }
    virtual void PurgeGateway() {}

    // The failure of an open that `error` (a system error of the connection)
    // ended, with the gateway's words when it closed the connection.
    PortFailure Refused(PortError kind, int error = 0) const;
    PortFailure RefusedBySystem(int error) const;

    // Sends what is pending, then `bytes`, by `deadline`; how many of
    // `bytes` went out in `sent`. A failure for good (errno EIO) breaks the
    // connection for sending.
    bool Send(const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
              std::size_t* sent = nullptr);
    // Sends what is pending as far as the connection takes it now.
    void Flush();
    // Takes in what has arrived, without waiting and within bounds whatever
    // it carries.
    void Pump();
    // Takes in what arrives until `done` holds, the connection ends or the
    // open's answer time is over; whether `done` held.
    template <typename Done> bool Await(Done done);

    std::size_t waiting() const { return data_.size() - head_; }
    void DropData() {
        data_.clear();
        head_ = 0;
    }

    // Bytes the connection holds that the system could not send yet: what a
    // gateway that stopped reading has left behind (0 when unknown).
    std::size_t Unsent() const;

    // Telnet answers waiting to go out at most, counted with what the
    // connection still holds unsent: a gateway that asks for more than it
    // reads gets no more answers, a poll never waits to send them, and they
    // never take the room that the next data needs.
    static constexpr std::size_t PendingLimit = 4096;

    int fd_;
    std::string url_;
    // Received data not yet read: data_[head_..].
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    // Answers and commands not yet sent: they go out before the next data,
    // and never make a read wait.
    std::vector<std::uint8_t> pending_;
    bool closed_ = false; // the gateway ended the connection: nothing more comes
    bool broken_ = false; // a send failed for good: nothing more goes
    NetClock::time_point answerDeadline_;

private:
    PortFailure OpenSettle();
    void Settle();

    // From the open to the first poll: what comes is the line's old traffic
    // or, when the gateway closes the connection, its words of refusal.
    bool settling_ = true;
    bool settled_ = false; // the open's purge and settle are done
    std::string heard_;    // the end of what came while settling
};

template <typename Done> bool TcpChannel::Await(Done done) {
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

// The raw transport: tcp:// names.
OpenedChannel OpenTcpChannel(const std::string& url, const NetworkPortName& name);

} // namespace dalmora::serial
