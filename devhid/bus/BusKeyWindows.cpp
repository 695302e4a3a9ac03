/*
 * Keeps the Windows bus key and the bus file that carries it. publishKey draws a fresh random key
 * and writes it with the port to the user's bus file. Only then does it record the key, listener,
 * file text and path in one process-wide state under a mutex. currentKey reads the key from that
 * state. withdrawKey clears the state and deletes the file only when it still holds exactly the
 * text written. The file and its folder get a descriptor built to grant the current user alone and
 * to inherit nothing from above.
 */
#include "devhid/bus/BusKeyWindows.h"

#define WIN32_LEAN_AND_MEAN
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
        // One instance per process, returned by busKey. Every field is read and written under
        // lock, and present false means no key is current.
        struct BusKey
        {
            std::mutex lock;
            Key key {};
            bool present = false;
            // withdrawKey acts only for this socket, so closing an older listener leaves a newer
            // key alone.
            Socket listener = invalid;
            std::string fileText;   // what this library wrote, to remove only its own file
            std::wstring filePath;  // where it wrote it
        };

        BusKey& busKey()
        {
            // A function-local static, built on first use and initialised thread-safely.
            static BusKey instance;
            return instance;
        }

        // A security descriptor whose access list allows the current user alone, and which
        // inherits nothing from the folders above.
        class UserOnlyAccess
        {
        public:
            explicit UserOnlyAccess (bool forFolder)
            {
                HANDLE token = nullptr;
                // On any failure valid stays false, and callers then create nothing.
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
                // Room for the ACL header, one access-allowed entry and the user's SID.
                acl.resize (sizeof (ACL) + sizeof (ACCESS_ALLOWED_ACE) + ::GetLengthSid (sid));
                // A folder's entry is inherited by the files and subfolders made in it. A file's
                // entry inherits nothing.
                const DWORD inheritance = forFolder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
                auto* list = reinterpret_cast<ACL*> (acl.data());

                // SE_DACL_PROTECTED keeps entries from parent folders out of this list.
                valid = ::InitializeAcl (list, (DWORD) acl.size(), ACL_REVISION)
                     && ::AddAccessAllowedAceEx (list, ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid)
                     && ::InitializeSecurityDescriptor (&descriptor, SECURITY_DESCRIPTOR_REVISION)
                     && ::SetSecurityDescriptorDacl (&descriptor, TRUE, list, FALSE)
                     && ::SetSecurityDescriptorControl (&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);

                attributes.nLength = sizeof (attributes);
                // attributes point at this object's own descriptor, which in turn points into acl.
                // The object must therefore outlive the call that uses them.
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
            // CSIDL_FLAG_CREATE makes the local app data folder when it is missing.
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

            // A per-process name keeps two processes from sharing one temporary file. A leftover
            // with the same name is deleted first, because CREATE_NEW would otherwise fail.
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

            // MOVEFILE_REPLACE_EXISTING replaces the bus file in one move. After a short write or
            // a failed move the temporary file is deleted and nothing is published.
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

            // At most 256 bytes are read, in one call, and withdrawKey compares them with the text
            // it wrote.
            char buffer[256];
            DWORD got = 0;
            const bool read = ::ReadFile (file, buffer, sizeof (buffer), &got, nullptr);
            ::CloseHandle (file);
            return read ? std::string (buffer, got) : std::string();
        }
    }

    bool randomBytes (uint8_t* bytes, size_t count)
    {
        // BCRYPT_USE_SYSTEM_PREFERRED_RNG uses the system generator, so no algorithm handle has to
        // be opened.
        return BCRYPT_SUCCESS (::BCryptGenRandom (nullptr, bytes, (ULONG) count, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
    }

    bool publishKey (Socket listener, uint16_t port)
    {
        Key key;
        if (! randomBytes (key.data(), key.size()))
            return false;

        const auto text = formatBusFile (port, key);
        const auto path = busFilePath();
        // The state changes only after the file is written, so a failed publish leaves the
        // previous key and listener in place.
        if (! writeBusFile (path, text))
            return false;

        auto& state = busKey();
        const std::lock_guard<std::mutex> guard (state.lock);
        state.key = key;
        state.present = true;
        state.listener = listener;
        state.fileText = text;
        state.filePath = path;
        return true;
    }

    void withdrawKey (Socket listener)
    {
        auto& state = busKey();
        const std::lock_guard<std::mutex> guard (state.lock);

        if (! state.present || state.listener != listener)
            return;

        // The file is deleted only while it reads exactly as this process wrote it. A file that
        // reads any differently stays.
        if (readBusFile (state.filePath) == state.fileText)
            ::DeleteFileW (state.filePath.c_str());

        state.present = false;
        state.listener = invalid;
        // The key is zeroed as well as marked absent.
        state.key = {};
        state.fileText.clear();
        state.filePath.clear();
    }

    bool currentKey (Key& key)
    {
        auto& state = busKey();
        const std::lock_guard<std::mutex> guard (state.lock);
        if (! state.present)
            return false;
        key = state.key;
        return true;
    }
}
