// The console on POSIX systems: terminal checks, diagnostics, standard input
// for the prompt, and the key wait, which reads the controlling terminal
// (/dev/tty) in non-canonical mode.
#include "console.h"
#include "file_io.h"
#include "key_wait.h"
#include "standard_input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}
bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {

// One byte from `fd`; -1 on an error or at the end of input.
int read_byte(int fd) {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

// Waits until `fd` has input or has ended, at most `timeout_ms` (-1: however
// long it takes). The poll events, or 0 when the time ran out or waiting failed.
short poll_input(int fd, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    int result = 0;
    do {
        result = poll(&ready, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    return result > 0 ? ready.revents : 0;
}

// Bytes sent together (the codes of one key, the CR LF of one Enter) arrive
// together: whatever does not follow within this time is not part of them.
constexpr int follow_timeout_ms = 50;

int tty_fd = -1;
// The terminal's settings as the wait found them in the foreground, to be put
// back; valid while `settings_saved` is set.
termios saved_settings{};
volatile sig_atomic_t settings_saved = 0;
// The wait's own settings, as the terminal reports them once applied.
termios raw_settings{};
// Set while the raw settings are meant to be in force, so that a resume after
// the key was read does not switch the terminal back to raw.
volatile sig_atomic_t raw_wanted = 0;

// Whether this process's group owns the terminal. Changing the settings from
// the background would stop the process (SIGTTOU) or disturb the shell.
bool in_foreground() {
    return tcgetpgrp(tty_fd) == getpgrp();
}

// The settings for the wait: no echo, no line editing, no signal keys, and no
// input flag that drops or rewrites bytes. ISTRIP would cut a UTF-8 key's
// bytes to 7 bits, leaving its tail, no longer a tail, for the shell; IGNCR
// would drop the carriage return that Enter sends, so Enter would not end the
// wait; INLCR, ICRNL, IUCLC and PARMRK change bytes or add some; IXON would
// swallow Ctrl+S and Ctrl+Q.
termios wait_settings(const termios& found) {
    termios raw = found;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR | ISTRIP | INLCR | ICRNL | PARMRK);
#ifdef IUCLC
    raw.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

bool same_settings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag) {
        return false;
    }
    for (size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return true;
}

// Switches to the wait's settings and records them as the terminal reports
// them, so that they can be recognised later.
int apply_wait_settings() {
    const int result = tcsetattr(tty_fd, TCSANOW, &raw_settings);
    if (result == 0) {
        tcgetattr(tty_fd, &raw_settings);
    }
    return result;
}

// Back in the foreground after a stop. Meanwhile the shell, or a program run
// in between, may have set the terminal anew: those settings are the ones to
// hand back at the end, and the wait's own are made from them. Only when the
// terminal is still in the wait's settings (no stop took effect, or the shell
// gave the job its own settings back) does the earlier snapshot stand.
void resume_wait_settings() {
    termios now{};
    if (tcgetattr(tty_fd, &now) == 0 && !same_settings(now, raw_settings)) {
        saved_settings = now;
        raw_settings = wait_settings(now);
    }
    apply_wait_settings();
}

// A terminal left without echo after the process is killed is broken for the
// user, so every signal that would end the process restores it first (when the
// process still owns the terminal) and then takes its default effect.
extern "C" void restore_and_reraise(int signal_number) {
    if (settings_saved && in_foreground()) {
        tcsetattr(tty_fd, TCSANOW, &saved_settings);
    }
    ::signal(signal_number, SIG_DFL);
    // The signal is blocked while its own handler runs, so this raise only makes
    // it pending: it takes effect when the handler returns and the mask is
    // restored, now with the default action, so that a core dump is still
    // written. A real fault (SIGSEGV, SIGBUS...) recurs instead when the
    // faulting instruction runs again, with the same default action.
    ::raise(signal_number);
}

// A stop from outside (kill -TSTP, or reading the terminal from the
// background) hands the terminal back as it was, then stops as by default.
extern "C" void restore_and_stop(int signal_number) {
    const int saved_errno = errno;
    if (settings_saved && in_foreground()) {
        tcsetattr(tty_fd, TCSANOW, &saved_settings);
    }
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(signal_number, &stop, &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    // Stops here until SIGCONT. In an orphaned process group (the tool leads its
    // own session, as under `xterm -e`) the kernel discards the stop and this
    // returns at once.
    ::raise(signal_number);
    sigaction(signal_number, &ours, nullptr);
    // Not stopped after all, or resumed in the foreground: the wait goes on, so
    // its settings apply again (SIGCONT, blocked until this returns, would only
    // come after a real stop).
    if (raw_wanted && in_foreground()) {
        resume_wait_settings();
    }
    errno = saved_errno;
}

// Resumed (fg): the shell has put the terminal back in its own mode while the
// process was stopped, so the wait's settings are applied again. Resumed in the
// background (bg), the terminal is the shell's and is left alone.
extern "C" void reapply_raw(int) {
    const int saved_errno = errno;
    if (raw_wanted && in_foreground()) {
        resume_wait_settings();
    }
    errno = saved_errno;
}

// Every catchable signal whose default action ends the process, with or
// without a core dump; the real-time signals are added when the handlers are
// installed. SIGPOLL is SIGIO where both exist.
constexpr int terminating_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

struct handled_signal {
    int number;
    void (*handler)(int);
    struct sigaction previous;
};
handled_signal handled[NSIG];
size_t handled_count = 0;

void add_handled(int number, void (*handler)(int)) {
    if (handled_count < NSIG) {
        handled[handled_count++] = {number, handler, {}};
    }
}

void install_handlers() {
    handled_count = 0;
    for (int number : terminating_signals) {
        add_handled(number, restore_and_reraise);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        add_handled(number, restore_and_reraise);
    }
#endif
    add_handled(SIGTSTP, restore_and_stop);
    add_handled(SIGTTIN, restore_and_stop);
    add_handled(SIGTTOU, restore_and_stop);
    add_handled(SIGCONT, reapply_raw);

    // No other of these may interrupt a handler halfway through restoring.
    sigset_t all_handled;
    sigemptyset(&all_handled);
    for (size_t i = 0; i < handled_count; ++i) {
        sigaddset(&all_handled, handled[i].number);
    }
    for (size_t i = 0; i < handled_count; ++i) {
        struct sigaction action {};
        action.sa_handler = handled[i].handler;
        action.sa_mask = all_handled;
        sigaction(handled[i].number, nullptr, &handled[i].previous);
        // A signal the tool was started with ignored (nohup) stays ignored.
        if (handled[i].previous.sa_handler != SIG_IGN) {
            sigaction(handled[i].number, &action, nullptr);
        }
    }
}

void remove_handlers() {
    for (size_t i = 0; i < handled_count; ++i) {
        sigaction(handled[i].number, &handled[i].previous, nullptr);
    }
}

int read_key_byte() {
    return read_byte(tty_fd);
}

// The next byte of the same key, or -1 when none follows promptly.
int read_following_byte() {
    if ((poll_input(tty_fd, follow_timeout_ms) & POLLIN) == 0) {
        return -1;
    }
    return read_key_byte();
}

// Continuation bytes of a UTF-8 character whose lead byte was `lead`. Only how
// many bytes one key sends, from its lead byte alone, so that none is left for
// the shell; whether they form a valid character, the question a diagnostic
// asks of a name (diagnostic_text.cpp), does not matter here.
void consume_utf8_rest(int lead) {
    int more = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        more = 3;
    }
    for (int i = 0; i < more; ++i) {
        if (read_following_byte() < 0) {
            return;
        }
    }
}

// ESC [ parameters (0x30-0x3F), intermediates (0x20-0x2F), then a final byte
// (0x40-0x7E). The Linux console's F1-F5 are ESC [ [ A .. ESC [ [ E.
void consume_csi_rest() {
    int byte = read_following_byte();
    if (byte == '[') {
        read_following_byte();
        return;
    }
    while (byte >= 0x20 && byte <= 0x3F) {
        byte = read_following_byte();
    }
}

// Everything the terminal sends for one key press after an initial Esc:
// ESC alone, ESC [ ... (CSI), ESC O x (SS3), or ESC x (Alt+key).
void consume_escape_rest() {
    int next = read_following_byte();
    // Alt with a key that itself starts with Esc; a loop, so that a flood of
    // Esc bytes cannot grow the stack.
    while (next == 0x1B) {
        next = read_following_byte();
    }
    if (next == '[') {
        consume_csi_rest();
    } else if (next == 'O') {
        read_following_byte();
    } else if (next >= 0) {
        consume_utf8_rest(next);
    }
}

// The wait changes, and gives back, the settings of a terminal in the
// foreground. A job in the background waits for `fg` first: draining the
// terminal's output stops it there (SIGTTOU), as changing the settings would.
// False when it cannot get there: SIGTTOU ignored or blocked (the terminal is
// then someone else's, to be left alone), or an orphaned process group.
bool reach_foreground() {
    while (!in_foreground()) {
        if (tcdrain(tty_fd) == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A terminal out of canonical mode has no end-of-file character; there a read
// of nothing (stty min 0) means that nothing has been typed yet.
bool stdin_reads_nothing_until_typed() {
    termios mode{};
    return tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
}

// Whether the byte `c` ends a line of a canonical terminal: a line feed, or
// one of the end-of-line characters set with stty eol and eol2.
bool ends_canonical_line(int c, const termios& mode) {
    const auto is_set_to = [c](cc_t special) { return special != _POSIX_VDISABLE && c == special; };
    if (c == '\n' || is_set_to(mode.c_cc[VEOL])) {
        return true;
    }
#ifdef VEOL2
    return (mode.c_lflag & IEXTEN) != 0 && is_set_to(mode.c_cc[VEOL2]);
#else
    return false;
#endif
}

// One byte of standard input read as a stream: a file, a pipe, a terminal, a
// stream socket.
int read_stream_byte() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got == 0) {
            // The end of input, but on a terminal polled for input nothing
            // typed yet: wait for it. Only a hang-up ends such input.
            if (!stdin_reads_nothing_until_typed()) {
                return -1;
            }
            const short events = poll_input(STDIN_FILENO, -1);
            if ((events & POLLIN) == 0 || (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return -1;
            }
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Handed over non-blocking by the parent: nothing has arrived yet,
            // which is not the end of the input. Wait for it.
            if (poll_input(STDIN_FILENO, -1) == 0) {
                return -1;
            }
        } else if (errno != EINTR) {
            return -1; // a real error (a directory, a closed descriptor...) ends the word
        }
    }
}

// Standard input as a socket that keeps its messages apart (SOCK_SEQPACKET,
// SOCK_DGRAM, as an inetd datagram service gets): a read takes one whole
// message, and whatever of it does not fit the buffer is lost, so each message
// is read whole and its bytes handed out one at a time.
enum class input_kind { unknown, stream, messages };
input_kind stdin_kind = input_kind::unknown;

bool stdin_takes_messages() {
    if (stdin_kind == input_kind::unknown) {
        int type = 0;
        socklen_t size = sizeof type;
        const bool messages = getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
                              (type == SOCK_SEQPACKET || type == SOCK_DGRAM);
        stdin_kind = messages ? input_kind::messages : input_kind::stream;
    }
    return stdin_kind == input_kind::messages;
}

std::string message; // the message being handed out, in a buffer that grows to fit
size_t message_length = 0;
size_t message_taken = 0;
bool message_open = false; // its end is still to be reported

// One recvmsg into `message`, made again when interrupted and waited for when
// a non-blocking socket has nothing yet. The length it reports, and whether
// the message did not fit.
ssize_t receive_into_message(int flags, bool& did_not_fit) {
    for (;;) {
        iovec part{message.data(), message.size()};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t got = recvmsg(STDIN_FILENO, &header, flags | MSG_TRUNC);
        if (got >= 0) {
            did_not_fit =
                static_cast<size_t>(got) > message.size() || (header.msg_flags & MSG_TRUNC) != 0;
            return got;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && poll_input(STDIN_FILENO, -1) != 0) {
            continue;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Takes the next message whole into `message`; its length, or 0 for an empty
// message, -1 on an error. It is looked at first and taken only once the
// buffer holds it: MSG_TRUNC makes Linux tell its whole length however little
// fits, elsewhere the buffer doubles until the message fits.
ssize_t receive_message() {
    if (message.empty()) {
        // Room for the longest word the prompt keeps and a byte on each side:
        // a message with a word that names a file mostly fits at once.
        message.resize(longest_openable_path() + 2);
    }
    bool did_not_fit = false;
    ssize_t length = receive_into_message(MSG_PEEK, did_not_fit);
    while (length >= 0 && did_not_fit) {
        message.resize(std::max(static_cast<size_t>(length), 2 * message.size()));
        length = receive_into_message(MSG_PEEK, did_not_fit);
    }
    if (length < 0) {
        return -1;
    }
    // The same message now, unless another reader of the socket took it in
    // between; then the next one, cut to the buffer if longer.
    length = receive_into_message(0, did_not_fit);
    return length < 0 ? -1 : std::min(length, static_cast<ssize_t>(message.size()));
}

int read_message_byte() {
    if (message_taken < message_length) {
        return static_cast<unsigned char>(message[message_taken++]);
    }
    if (message_open) {
        message_open = false;
        return end_of_message;
    }
    const ssize_t length = receive_message();
    if (length <= 0) {
        // A read of nothing is the end of the input, as on a pipe. From a
        // SOCK_SEQPACKET socket a peer's shutdown reads so, and an empty
        // message cannot be told from it; a SOCK_DGRAM socket has no end of
        // its own but an empty message.
        return -1;
    }
    message_length = static_cast<size_t>(length);
    message_taken = 1;
    message_open = true;
    return static_cast<unsigned char>(message[0]);
}

} // namespace

int read_input_byte() {
    return stdin_takes_messages() ? read_message_byte() : read_stream_byte();
}

// The rest of the line ends where this terminal ends a line. At the end of
// input (`last` is -1) nothing more is read.
void take_rest_of_typed_line(int last) {
    if (stdin_takes_messages()) {
        // The rest of the message cannot be left for the next reader. Its
        // buffer is given back before the paths are made.
        std::string().swap(message);
        message_length = 0;
        message_taken = 0;
        return;
    }
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) {
        return; // not a terminal
    }
    int c = last;
    if ((mode.c_lflag & ICANON) != 0) {
        while (c >= 0 && !ends_canonical_line(c, mode)) {
            // The whole line is there to be read. A line ended by Ctrl+D has
            // no line end: once nothing is left, it is all taken.
            int pending = 0;
            if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
                return;
            }
            c = read_input_byte();
        }
        return;
    }
    // Out of canonical mode (a terminal left in stty raw) Enter sends a
    // carriage return alone, or a line feed where the terminal maps it
    // (icrnl). A line feed after the carriage return comes with it; the byte
    // that comes so soon is taken as it, since a byte read cannot be put back.
    while (c >= 0 && c != '\r' && c != '\n') {
        c = read_input_byte();
    }
    if (c == '\r' && (poll_input(STDIN_FILENO, follow_timeout_ms) & POLLIN) != 0) {
        read_input_byte();
    }
}

void wait_for_key() {
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) {
        return;
    }
    install_handlers();
    if (reach_foreground() && tcgetattr(tty_fd, &saved_settings) == 0) {
        raw_settings = wait_settings(saved_settings);
        settings_saved = 1;
        raw_wanted = 1;
        // TCSANOW: a key typed ahead while the conversion ran must still count.
        int switched = 0;
        do {
            switched = apply_wait_settings();
        } while (switched != 0 && errno == EINTR); // stopped, then resumed
        if (switched == 0) {
            const int first = read_key_byte();
            if (first == 0x1B) {
                consume_escape_rest();
            } else if (first >= 0) {
                consume_utf8_rest(first);
            }
        }
        raw_wanted = 0;
        // Ended in the background (the terminal was taken away), the terminal
        // is the shell's now.
        if (switched == 0 && in_foreground()) {
            tcsetattr(tty_fd, TCSANOW, &saved_settings);
        }
        settings_saved = 0;
    }
    remove_handlers();
    close(tty_fd);
    tty_fd = -1;
}

std::string path_from_input(const std::string& word) {
    return word;
}

void write_diagnostic(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}
