#include "devhid/bus/BusSocket.h"

#include "devhid/bus/BusProtocol.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <mutex>
#include <string>
#include <vector>

namespace devhid::bus
{
    namespace
    {
        SOCKET native (Socket socket)    { return (SOCKET) socket; }
        Socket wrapped (SOCKET socket)   { return socket == INVALID_SOCKET ? invalid : (Socket) socket; }

        bool wouldBlock()   { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

        void makeNonBlocking (SOCKET socket)
        {
            u_long on = 1;
            ::ioctlsocket (socket, FIONBIO, &on);
        }

        sockaddr_in loopback (uint16_t port)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = ::htons (port);
            address.sin_addr.s_addr = ::htonl (INADDR_LOOPBACK);
            return address;
        }

        //==============================================================================
        // Winsock is cleaned up only once every socket made through this seam is closed:
        // a connection that the library still holds after the source has stopped (a write
        // in progress) is closed before, never after, WSACleanup.
        std::mutex winsockLock;
        int openSockets = 0;
        int cleanUpsDue = 0;

        void cleanUpWhenIdle()
        {
            while (openSockets == 0 && cleanUpsDue > 0)
            {
                ::WSACleanup();
                --cleanUpsDue;
            }
        }

        Socket opened (SOCKET socket)
        {
            const std::lock_guard<std::mutex> guard (winsockLock);
            ++openSockets;
            return wrapped (socket);
        }

        void closeCounted (SOCKET socket)
        {
            ::closesocket (socket);
            const std::lock_guard<std::mutex> guard (winsockLock);
            --openSockets;
            cleanUpWhenIdle();
        }

        //==============================================================================
        // The bus key and the bus file. Any local process can reach a loopback port, so
        // a device proves that it can read the file only the user can read.
        struct BusKey
        {
            std::mutex lock;
            Key key {};
            bool present = false;
            Socket listener = invalid;
            std::string fileText;   // what this library wrote, to remove only its own file
            std::wstring filePath;  // where it wrote it
        };

        BusKey& busKey()
        {
            static BusKey instance;
            return instance;
        }

        bool randomBytes (uint8_t* bytes, size_t count)
        {
            return BCRYPT_SUCCESS (::BCryptGenRandom (nullptr, bytes, (ULONG) count, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
        }

        // A security descriptor whose access list allows the current user alone, and which
        // inherits nothing from the folders above.
        class UserOnlyAccess
        {
        public:
            explicit UserOnlyAccess (bool forFolder)
            {
                HANDLE token = nullptr;
                if (! ::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
                    return;

                DWORD size = 0;
                ::GetTokenInformation (token, TokenUser, nullptr, 0, &size);
                user.resize (size);
                const bool gotUser = size > 0 && ::GetTokenInformation (token, TokenUser, user.data(), size, &size);
                ::CloseHandle (token);

                if (! gotUser)
                    return;

                const PSID sid = reinterpret_cast<TOKEN_USER*> (user.data())->User.Sid;
                acl.resize (sizeof (ACL) + sizeof (ACCESS_ALLOWED_ACE) + ::GetLengthSid (sid));
                const DWORD inheritance = forFolder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
                auto* list = reinterpret_cast<ACL*> (acl.data());

                valid = ::InitializeAcl (list, (DWORD) acl.size(), ACL_REVISION)
                     && ::AddAccessAllowedAceEx (list, ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid)
                     && ::InitializeSecurityDescriptor (&descriptor, SECURITY_DESCRIPTOR_REVISION)
                     && ::SetSecurityDescriptorDacl (&descriptor, TRUE, list, FALSE)
                     && ::SetSecurityDescriptorControl (&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);

                attributes.nLength = sizeof (attributes);
                attributes.lpSecurityDescriptor = &descriptor;
                attributes.bInheritHandle = FALSE;
            }

            bool valid = false;
            SECURITY_ATTRIBUTES attributes {};
            SECURITY_DESCRIPTOR descriptor {};

        private:
            std::vector<uint8_t> user;
            std::vector<uint8_t> acl;
        };

        // %LOCALAPPDATA%\devhid, made (or made again) readable by the user alone.
        std::wstring busFolder()
        {
            wchar_t base[MAX_PATH] = {};
            if (FAILED (::SHGetFolderPathW (nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base)))
                return {};

            const std::wstring folder = std::wstring (base) + L"\\devhid";
            UserOnlyAccess access (true);
            if (! access.valid)
                return {};

            if (! ::CreateDirectoryW (folder.c_str(), &access.attributes))
            {
                // A folder from an earlier run: its access list is set again, as new.
                if (::GetLastError() != ERROR_ALREADY_EXISTS
                    || ! ::SetFileSecurityW (folder.c_str(), DACL_SECURITY_INFORMATION, &access.descriptor))
                    return {};
            }

            return folder;
        }

        std::wstring busFilePath()
        {
            const auto folder = busFolder();
            return folder.empty() ? std::wstring() : folder + L"\\bus";
        }

        // Written under a name of its own and moved over the old file, so that a reader
        // sees either the old file or the whole new one; a new file gets the user-only access.
        bool writeBusFile (const std::wstring& path, const std::string& text)
        {
            UserOnlyAccess access (false);
            if (path.empty() || ! access.valid)
                return false;

            const auto temporary = path + L"." + std::to_wstring (::GetCurrentProcessId()) + L".new";
            ::DeleteFileW (temporary.c_str());

            const HANDLE file = ::CreateFileW (temporary.c_str(), GENERIC_WRITE, 0, &access.attributes,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;

            DWORD written = 0;
            const bool whole = ::WriteFile (file, text.data(), (DWORD) text.size(), &written, nullptr)
                            && written == text.size();
            ::CloseHandle (file);

            if (! whole || ! ::MoveFileExW (temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            {
                ::DeleteFileW (temporary.c_str());
                return false;
            }

            return true;
        }

        std::string readBusFile (const std::wstring& path)
        {
            const HANDLE file = ::CreateFileW (path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return {};

            char buffer[256];
            DWORD got = 0;
            const bool read = ::ReadFile (file, buffer, sizeof (buffer), &got, nullptr);
            ::CloseHandle (file);
            return read ? std::string (buffer, got) : std::string();
        }

        // A new key for a new listener, written with its port; false when either fails.
        bool publishKey (SOCKET listener)
        {
            sockaddr_in address {};
            int length = sizeof (address);
            if (::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
                return false;

            Key key;
            if (! randomBytes (key.data(), key.size()))
                return false;

            const auto text = formatBusFile (::ntohs (address.sin_port), key);
            const auto path = busFilePath();
            if (! writeBusFile (path, text))
                return false;

            auto& state = busKey();
            const std::lock_guard<std::mutex> guard (state.lock);
            state.key = key;
            state.present = true;
            state.listener = wrapped (listener);
            state.fileText = text;
            state.filePath = path;
            return true;
        }

        // The listener is closing: its key is no good any more, and its bus file goes,
        // unless another run has written its own since.
        void withdrawKey (Socket listener)
        {
            auto& state = busKey();
            const std::lock_guard<std::mutex> guard (state.lock);

            if (! state.present || state.listener != listener)
                return;

            if (readBusFile (state.filePath) == state.fileText)
                ::DeleteFileW (state.filePath.c_str());

            state.present = false;
            state.listener = invalid;
            state.key = {};
            state.fileText.clear();
            state.filePath.clear();
        }
    }

    bool startUp()
    {
        WSADATA data {};
        return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }

    void cleanUp()
    {
        const std::lock_guard<std::mutex> guard (winsockLock);
        ++cleanUpsDue;
        cleanUpWhenIdle();
    }

    // Only the loopback address is bound, so only programs on this machine can connect, and
    // the system picks a free port, so that two libraries never compete for one.
    Socket listen()
    {
        const SOCKET candidate = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (candidate == INVALID_SOCKET)
            return invalid;

        // Without this another program could bind the same port beside us.
        const BOOL exclusive = TRUE;
        ::setsockopt (candidate, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*> (&exclusive), sizeof (exclusive));

        const auto address = loopback (0);

        if (::bind (candidate, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (candidate, SOMAXCONN) != 0
            || ! publishKey (candidate))
        {
            ::closesocket (candidate);
            return invalid;
        }

        makeNonBlocking (candidate);
        return opened (candidate);
    }

    bool makeChallenge (Nonce& nonce)
    {
        // Should the system give no random bytes, a fixed nonce would make proofs
        // replayable: the nonce is then left unguessable only by refusing every device.
        if (! randomBytes (nonce.data(), nonce.size()))
            nonce.fill (0);

        return true;
    }

    bool proofMatches (const Nonce& nonce, const uint8_t* proof)
    {
        auto& state = busKey();
        Key key;
        {
            const std::lock_guard<std::mutex> guard (state.lock);
            if (! state.present)
                return false;
            key = state.key;
        }

        if (nonce == Nonce {})
            return false;

        return sameProof (proofFor (key, nonce).data(), proof);
    }

    Accepted accept (Socket listener, Socket& socket)
    {
        const SOCKET accepted = ::accept (native (listener), nullptr, nullptr);

        if (accepted == INVALID_SOCKET)
        {
            switch (::WSAGetLastError())
            {
                case WSAEWOULDBLOCK:
                    return Accepted::none;

                // The peer gave up before it was accepted: on to the next one.
                case WSAECONNRESET:
                    return Accepted::refused;

                // Out of sockets or buffers, or the listener failed: the listener stays
                // readable, so accepting pauses instead of spinning on the same error.
                default:
                    return Accepted::outOfDescriptors;
            }
        }

        makeNonBlocking (accepted);

        // Reports go back and forth one at a time: without this every small message would
        // wait for the other side's delayed acknowledgement.
        const BOOL on = TRUE;
        ::setsockopt (accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*> (&on), sizeof (on));

        socket = opened (accepted);
        return Accepted::device;
    }

    long send (Socket socket, const uint8_t* data, size_t size)
    {
        const int result = ::send (native (socket), reinterpret_cast<const char*> (data), (int) size, 0);

        if (result >= 0)
            return result;

        return wouldBlock() ? 0 : -1;
    }

    long receive (Socket socket, uint8_t* buffer, size_t capacity)
    {
        const int count = ::recv (native (socket), reinterpret_cast<char*> (buffer), (int) capacity, 0);

        if (count >= 0)
            return count;

        return wouldBlock() ? -1 : -2;
    }

    void waitWritable (Socket socket, int timeoutMs)
    {
        WSAPOLLFD entry { native (socket), POLLWRNORM, 0 };
        ::WSAPoll (&entry, 1, (INT) timeoutMs);
    }

    int waitReadable (std::vector<Polled>& sockets, int timeoutMs)
    {
        thread_local std::vector<WSAPOLLFD> entries;
        entries.clear();

        for (const auto& polled : sockets)
            entries.push_back ({ native (polled.socket), POLLRDNORM, 0 });

        const int ready = ::WSAPoll (entries.data(), (ULONG) entries.size(), (INT) timeoutMs);

        if (ready < 0)
            return -1;

        for (size_t i = 0; i < sockets.size(); ++i)
            sockets[i].ready = entries[i].revents != 0;

        return ready;
    }

    void shutdown (Socket socket)   { ::shutdown (native (socket), SD_BOTH); }

    void close (Socket socket)
    {
        withdrawKey (socket);
        closeCounted (native (socket));
    }

    // A UDP socket on the loopback connected to itself: wake() sends it one datagram.
    Waker::Waker()
    {
        const SOCKET candidate = ::socket (AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (candidate == INVALID_SOCKET)
            return;

        auto address = loopback (0);
        int length = sizeof (address);

        if (::bind (candidate, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (candidate, reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::connect (candidate, reinterpret_cast<const sockaddr*> (&address), length) != 0)
        {
            ::closesocket (candidate);
            return;
        }

        makeNonBlocking (candidate);
        socket = opened (candidate);
    }

    Waker::~Waker()
    {
        if (valid())
            closeCounted (native (socket));
    }

    void Waker::wake()
    {
        const char one = 1;
        ::send (native (socket), &one, 1, 0);
    }
}
