/*
 * Serves named programs over loopback from one poll loop: a connection's first record registers
 * its name, and later records are either answers or CALL pieces to route to other names. A command
 * goes straight to its target when nothing is in doubt or queued there; otherwise it waits in
 * m_Pending, which is keyed by name and so outlives connections. The handed command holds back the
 * next until an answer or a kernel check releases it. Dropping a client only closes its socket;
 * Run alone erases the entry, so references to clients stay valid down the call chain.
 */
#include "peers/commgr/CommManager.h"

#include "platform/bytes/ByteOrder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string Trim(const std::string& text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

// Splits "WORD rest" at the first run of blanks.
std::pair<std::string, std::string> FirstWord(const std::string& text)
{
    const std::string t = Trim(text);
    const size_t end = t.find_first_of(" \t");
    if (end == std::string::npos)
        return {t, ""};
    return {t.substr(0, end), Trim(t.substr(end))};
}

bool AllDigits(const char* psz)
{
    if (psz == nullptr || *psz == '\0')
        return false;
    for (; *psz != '\0'; ++psz)
        if (!std::isdigit(static_cast<unsigned char>(*psz)))
            return false;
    return true;
}

std::string DataText(const NexoData& record)
{
    const char* psz = static_cast<const char*>(record.Data());
    return psz != nullptr ? std::string(psz, strnlen(psz, record.DataLength())) : std::string();
}

// A client's connection read without blocking: a frame that has begun to
// arrive is kept until its rest comes, so a slow or stalled client holds up
// nobody. No more than the frame is taken from the connection, so poll()
// still tells when the next one waits.
class ClientLink : public DataSocket {
public:
    using DataSocket::DataSocket;

    // The frame's length once it is whole, 0 while it is not (or empty), -1
    // at the end of the connection or on a bad length.
    int RecvMsg(UCHAR* pucMsg, int iMaxLen) override
    {
        // The two bytes of big-endian length come first. m_Frame keeps what arrived between calls,
        // so on a later call this succeeds without reading and the frame resumes where it stopped.
        int iState = _Fill(2);
        if (iState <= 0)
            return iState;
        // Read as signed, so a length of 0x8000 or more turns negative and is refused: bytes FF FF
        // give -1.
        const int iLength = static_cast<int16_t>(byteorder::GetBe16(m_Frame.data()));
        if (iLength < 0 || iLength > iMaxLen)
            return -1;
        // The wanted size counts the length bytes too: for a length of 5 it is 7, and with 4 bytes
        // held the next recv asks for 3.
        if ((iState = _Fill(2 + static_cast<size_t>(iLength))) <= 0)
            return iState;
        std::memcpy(pucMsg, m_Frame.data() + 2, static_cast<size_t>(iLength));
        m_Frame.clear();
        return iLength;
    }

private:
    // 1 when the frame holds uiWanted bytes, 0 when the rest has not come,
    // -1 at the end of the connection or on an error.
    int _Fill(size_t uiWanted)
    {
        while (m_Frame.size() < uiWanted) {
            UCHAR aucChunk[k_iSocketMaxBuff + 2];
            const size_t uiAsk = std::min(uiWanted - m_Frame.size(), sizeof aucChunk);
            // MSG_DONTWAIT makes this one call non-blocking whatever the descriptor's mode. A
            // result of 0 is the orderly end of the connection and falls to the last branch with
            // the real errors.
            const ssize_t iGot = recv(GetSocketFd(), aucChunk, uiAsk, MSG_DONTWAIT);
            if (iGot > 0)
                m_Frame.insert(m_Frame.end(), aucChunk, aucChunk + iGot);
            else if (iGot < 0 && errno == EINTR)
                continue;
            else if (iGot < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
            else
                return -1;
        }
        return 1;
    }

    std::vector<UCHAR> m_Frame;
};

}  // namespace

CommManager::CommManager(std::string logFile) : m_Log("commgr", std::move(logFile)) {}

CommManager::~CommManager() = default;

int CommManager::Open(const char* pszService)
{
    const int iFd = AllDigits(pszService) ? m_Server.Open("127.0.0.1", std::atoi(pszService))
                                          : m_Server.Open("127.0.0.1", pszService);
    if (iFd < 0)
        return -1;
    if (!m_Reads.Available())
        _Log("NO SOCKET DIAGNOSTICS: a command not answered counts as read once handed over");
    sockaddr_in address{};
    socklen_t iLen = sizeof address;
    getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &iLen);
    return ntohs(address.sin_port);
}

// The log file first: whoever sees the line on standard output finds it in
// the file too.
void CommManager::_Log(const std::string& line)
{
    m_Log.Write(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

CommManager::Client* CommManager::_Find(const std::string& name)
{
    for (Client& client : m_Clients)
        if (client.bRegistered && client.name == name)
            return &client;
    return nullptr;
}

void CommManager::_Accept()
{
    for (int iFd; m_Server.Poll() > 0 && (iFd = m_Server.Accept(nullptr)) >= 0;) {
        auto pLink = std::make_unique<ClientLink>(iFd);
        pLink->SetNoDelayOn();
        pLink->SetLingerDiscard();
        // Dropped clients stay in the list with a closed socket until Run erases them, so open
        // sockets are counted rather than list entries.
        size_t uiOpen = 0;
        for (const Client& client : m_Clients)
            uiOpen += client.socket->GetSocketFd() >= 0 ? 1 : 0;
        if (uiOpen >= k_uiMaxClients && !_MakeRoom()) {
            _Log("REFUSE connection (too many connections)");
            continue;  // closed as it goes
        }
        Client& client = m_Clients.emplace_back();
        client.socket = std::move(pLink);
        // The packet works on a raw pointer to the socket. Client declares socket before packet,
        // so the packet is destroyed first.
        client.packet = std::make_unique<Packet>(client.socket.get());
        client.packet->SetMaxSize(k_uiMaxUnfinished);
    }
}

bool CommManager::_MakeRoom()
{
    for (Client& client : m_Clients) {
        if (!client.bRegistered && client.socket->GetSocketFd() >= 0) {
            _Drop(client, "too many connections");
            return true;
        }
    }
    return false;
}

bool CommManager::_Serve(Client& client)
{
    // Every packet that is complete; a partial one waits for its next fragment.
    for (;;) {
        const int iResult = client.packet->Receive(0);
        if (iResult == k_iPacketPending)
            return true;
        if (iResult <= k_iPacketLinkError) {
            _Drop(client, "connection closed");
            return false;
        }
        if (iResult == k_iPacketTooLarge) {
            _Drop(client, "record too large");
            return false;
        }
        if (iResult < 0) {
            _Log("BAD " + (client.bRegistered ? client.name : std::string("?")) + " packet error " +
                 std::to_string(iResult));
            continue;
        }
        if (client.record.Deserialize(*client.packet) != 0) {
            _Drop(client, "malformed record");
            return false;
        }
        client.packet->Reset();
        _Handle(client);
    }
}

void CommManager::_Handle(Client& client)
{
    if (!client.bRegistered) {
        _Register(client);
        return;
    }
    const std::string text = DataText(client.record);
    // An answer needs both the target -1 and a known state as its text; a state sent with another
    // target is routed like any other text.
    if (client.record.Target() == -1 && vek::CommandId(k_aAirStates, text, k_iNoAirState) != k_iNoAirState) {
        _Answered(client, text);
        return;
    }
    _Route(client.name, text, &client.record);
}

void CommManager::_Register(Client& client)
{
    const std::string name = Trim(DataText(client.record));
    // _Route cuts texts at ';' and FirstWord cuts names at blanks, so a name holding one of these
    // could not be addressed.
    if (name.empty() || name.find_first_of(" \t;") != std::string::npos) {
        _Drop(client, "bad registration");
        return;
    }
    if (Client* pOld = _Find(name); pOld != nullptr) {
        // What the old connection still holds (an answer, its end) is taken
        // first, so a command it answered is not counted as in doubt.
        pOld->bLeaving = true;
        // Serving the old connection can drop it. bLeaving keeps _HandNext from giving it the next
        // command when an answer releases the last one.
        if (pOld->socket->GetSocketFd() >= 0)
            _Serve(*pOld);
    }
    bool bLogged = true;
    // Looked up again because _Serve may have dropped the old client, which gives up the name;
    // then this is a plain registration without REPLACE.
    if (Client* pOld = _Find(name); pOld != nullptr) {
        // The same program came back: its new connection wins, and gets
        // what waits for the name.
        _LogReplaceCounts(false);
        // Due counts are logged just before because Take does not restart an ended window that
        // still holds a count. One Take covers both the REPLACE and the REGISTER line.
        bLogged = m_ReplaceLines.Take(name, std::chrono::steady_clock::now());
        if (bLogged)
            _Log("REPLACE " + name);
        // Comes before Close, since it asks the kernel about the open socket. A command whose
        // reader is gone returns to the head of the queue, and _HandNext below gives it to the new
        // connection.
        _Unregister(*pOld);
        pOld->socket->Close();
    }
    client.name = name;
    client.iIdentity = client.record.Target();
    client.bRegistered = true;
    if (bLogged)
        _Log("REGISTER " + name + " id=" + std::to_string(client.iIdentity));
    _HandNext(client);
}

void CommManager::_Route(const std::string& from, const std::string& text, const NexoData* pOrigin)
{
    size_t start = 0;
    // With <= a text ending in ';' gives one last empty piece, which is skipped. In "CALL A GO;
    // CALL B STOP" the ';' is at 9, so the second piece starts at 10; its end is 22, and start
    // becomes 23, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = Trim(text.substr(start, end - start));
        start = end + 1;
        if (piece.empty())
            continue;
        const auto [word, rest] = FirstWord(piece);
        const auto [target, command] = FirstWord(rest);
        if (word != "CALL" || target.empty() || command.empty()) {
            _Log("TEXT " + from + " [" + piece + "]");
            continue;
        }
        Queued queued{command, "", false};
        if (pOrigin != nullptr && pOrigin->Select() != nullptr) {
            queued.select = pOrigin->Select();
            queued.bHasSelect = true;
        }
        _Log("ROUTE " + from + " -> " + target + " [" + command + "]");
        _Deliver(target, queued);
    }
}

void CommManager::_Deliver(const std::string& name, const Queued& command)
{
    Client* pClient = _Find(name);
    // A queue kept in m_Pending is never empty, so count shows whether older commands wait; a new
    // one must not overtake them. A failed _Hand has dropped the client, and the command is queued
    // for the name's next registration.
    if (pClient != nullptr && !pClient->handed && m_Pending.count(name) == 0 && _Hand(*pClient, command))
        return;
    _Queue(name, command);
}

bool CommManager::_Hand(Client& client, const Queued& command)
{
    // handed is set only after the send: a failed one drops the client, and _Unregister would
    // otherwise find a command in doubt that the caller also queues.
    if (!_Send(client, command))
        return false;
    _Log("DELIVER " + client.name + " [" + command.command + "]");
    client.handed = command;
    client.readCheckPause = k_FirstReadCheck;
    client.nextReadCheck = std::chrono::steady_clock::now() + client.readCheckPause;
    return true;
}

void CommManager::_HandNext(Client& client)
{
    auto pending = m_Pending.find(client.name);
    if (!client.bRegistered || client.bLeaving || client.handed || pending == m_Pending.end())
        return;
    // Copied, because the pop destroys the queued one. An emptied queue is erased, as _Deliver
    // takes its presence to mean that commands wait.
    const Queued command = pending->second.front();
    pending->second.pop_front();
    if (pending->second.empty())
        m_Pending.erase(pending);
    if (!_Hand(client, command))
        m_Pending[client.name].push_front(command);  // the client dropped: it stays first
}

void CommManager::_Read(Client& client)
{
    client.handed.reset();
    _HandNext(client);
}

void CommManager::_CheckReads()
{
    const auto now = std::chrono::steady_clock::now();
    for (Client& client : m_Clients) {
        if (!client.handed || client.socket->GetSocketFd() < 0 || now < client.nextReadCheck)
            continue;
        switch (m_Reads.Check(client.socket->GetSocketFd())) {
        case PeerReads::State::Taken: _Read(client); break;
        case PeerReads::State::Unknown:
            // Without the kernel's word a command not answered counts as
            // read once handed over: it is never carried out twice.
            _Log("UNSURE " + client.name + " [" + client.handed->command + "] (counted as read)");
            _Read(client);
            break;
        case PeerReads::State::Waiting:
        case PeerReads::State::Gone:  // its end is read next
            // Pauses run 10, 20, 40 and so on to 640 ms, then 1280 is cut to 1000. On Gone the
            // command stays in handed so that _Unregister can queue it again.
            client.readCheckPause = std::min(client.readCheckPause * 2, k_LastReadCheck);
            client.nextReadCheck = now + client.readCheckPause;
            break;
        }
    }
}

int CommManager::_CheckWait() const
{
    std::optional<std::chrono::steady_clock::time_point> next = m_ReplaceLines.NextDue();
    for (const Client& client : m_Clients)
        if (client.handed && client.socket->GetSocketFd() >= 0 && (!next || client.nextReadCheck < *next))
            next = client.nextReadCheck;
    if (!next)
        return -1;
    // Rounded up: 0.4 ms cut to 0 would make poll return at once, again and again, until the check
    // is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    // A time already past gives 0, as a negative timeout would make poll wait without end.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void CommManager::_LogReplaceCounts(bool bAll)
{
    for (const auto& [name, ulCount] : m_ReplaceLines.Due(std::chrono::steady_clock::now(), bAll))
        _Log("UNLOGGED REPLACE " + name + " " + std::to_string(ulCount));
}

void CommManager::_Queue(const std::string& name, const Queued& command)
{
    std::deque<Queued>& queue = m_Pending[name];
    if (queue.size() >= k_uiMaxQueued) {
        _Log("LOST " + name + " [" + queue.front().command + "]");
        queue.pop_front();
    }
    queue.push_back(command);
    _Log("QUEUE " + name + " [" + command.command + "]");
}

void CommManager::_Answered(Client& client, const std::string& state)
{
    // Whether the program read what it was handed is asked before the answer
    // is logged: whoever sees the line (a test, an operator) knows the
    // manager has taken its view, whatever the program does next.
    const bool bRead = client.handed && m_Reads.Check(client.socket->GetSocketFd()) != PeerReads::State::Waiting;
    _Log("ACK " + client.name + " " + state);
    // False too when nothing was handed. Taken, Gone and Unknown all let the answer count; after
    // Waiting the command stays in doubt for _CheckReads.
    if (bRead)
        _Read(client);
}

bool CommManager::_Send(Client& client, const Queued& command)
{
    NexoData record;
    record.m_iTarget = client.iIdentity;
    record.PutSelect(command.bHasSelect ? command.select.c_str() : nullptr);
    // The terminating NUL is sent too: "GO" goes as 3 bytes.
    record.PutData(command.command.c_str(), static_cast<unsigned>(command.command.size() + 1));
    // A packet of its own, since client.packet may hold part of a record still arriving.
    Packet packet(client.socket.get());
    record.Serialize(packet);
    if (packet.Send() >= 0)
        return true;
    _Drop(client, "send failed");
    return false;
}

void CommManager::_Drop(Client& client, const char* pszWhy)
{
    if (client.socket->GetSocketFd() >= 0)
        _Log("DROP " + (client.bRegistered ? client.name : std::string("?")) + " (" + pszWhy + ")");
    // Must precede Close: the kernel can tell what was read only while the descriptor is open.
    _Unregister(client);
    client.socket->Close();
}

void CommManager::_Unregister(Client& client)
{
    const bool bWasRegistered = client.bRegistered;
    client.bRegistered = false;
    std::optional<Queued> handed;
    // Taken out of the client at once, so a second call finds nothing and cannot queue the command
    // twice.
    handed.swap(client.handed);
    if (!bWasRegistered || !handed)
        return;
    switch (m_Reads.Check(client.socket->GetSocketFd())) {
    case PeerReads::State::Taken: break;
    case PeerReads::State::Gone:
        // The program's end is closed and never read it: it goes first to
        // the name's next registration.
        m_Pending[client.name].push_front(*handed);
        _Log("AGAIN " + client.name + " [" + handed->command + "]");
        break;
    case PeerReads::State::Waiting:
    case PeerReads::State::Unknown:
        _Log("UNSURE " + client.name + " [" + handed->command + "] (counted as read)");
        break;
    }
}

void CommManager::_Control(const std::string& line)
{
    enum ControlWord : int { k_iNoWord = -1, k_iQuit, k_iSend, k_iList };
    static constexpr vek::Command<ControlWord> k_aControlWords[] = {
        {k_iQuit, "QUIT"}, {k_iSend, "SEND"}, {k_iList, "LIST"}};
    const auto [word, rest] = FirstWord(line);
    switch (vek::CommandId(k_aControlWords, word, k_iNoWord)) {
    // Only sets the flag: Run finishes the current pass, including control lines already read,
    // before it stops.
    case k_iQuit: m_bQuit = true; break;
    case k_iSend: {
        const auto [target, command] = FirstWord(rest);
        if (target.empty() || command.empty()) {
            _Log("CONTROL? [" + line + "]");
            return;
        }
        _Log("ROUTE control -> " + target + " [" + command + "]");
        // Unlike _Route this does not split at ';': "SEND A GO;STOP" delivers "GO;STOP" as one
        // command, without a select.
        _Deliver(target, Queued{command, "", false});
        break;
    }
    case k_iList: {
        std::string names;
        for (const Client& client : m_Clients)
            if (client.bRegistered)
                names += " " + client.name;
        _Log("CLIENTS" + names);
        break;
    }
    case k_iNoWord:
        if (!word.empty())
            _Log("CONTROL? [" + line + "]");
        break;
    }
}

int CommManager::Run(int iControlFd)
{
    std::string controlBuffer;
    while (!m_bQuit) {
        // Rebuilt on each pass: slot 0 is the server, 1 the control input, and from 2 on the
        // clients in list order. poll ignores negative descriptors, so a finished control input or
        // a closed client keeps its slot without waking the loop.
        std::vector<pollfd> fds;
        fds.push_back({m_Server.GetSocketFd(), POLLIN, 0});
        fds.push_back({iControlFd, POLLIN, 0});
        for (const Client& client : m_Clients)
            fds.push_back({client.socket->GetSocketFd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), _CheckWait()) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents)
            _Accept();
        if (iControlFd >= 0 && fds[1].revents) {
            char chunk[512];
            const ssize_t iGot = read(iControlFd, chunk, sizeof chunk);
            if (iGot <= 0) {
                iControlFd = -1;  // no more control input: go on serving
            } else {
                // Input may stop in mid-line: after "LIST\nQU" the "QU" stays until "IT\n"
                // completes it.
                controlBuffer.append(chunk, static_cast<size_t>(iGot));
                for (size_t nl; (nl = controlBuffer.find('\n')) != std::string::npos;) {
                    _Control(controlBuffer.substr(0, nl));
                    controlBuffer.erase(0, nl + 1);
                }
            }
        }
        auto it = m_Clients.begin();
        // i and it move together, also past an erased client, because fds was filled in list
        // order. Clients accepted in this pass sit at the end, beyond fds, and are served on a
        // later one.
        for (size_t i = 2; it != m_Clients.end(); ++i) {
            if (i < fds.size() && fds[i].revents && it->socket->GetSocketFd() >= 0)
                _Serve(*it);
            if (it->socket->GetSocketFd() < 0)
                it = m_Clients.erase(it);
            else
                ++it;
        }
        _CheckReads();
        _LogReplaceCounts(false);
    }
    // Takes counts whose window has not ended too; they would be lost on leaving.
    _LogReplaceCounts(true);
    _Log("QUIT");
    return 0;
}
