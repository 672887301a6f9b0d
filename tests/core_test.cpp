/*
 * Checks the launcher's path rules, install folders, embedded images, customer-facing failure
 * messages and page excerpts, mostly through tables of inputs and expected results. The path and
 * folder tests change environment variables and the current folder, which belong to the whole
 * process, so each such change has to end with its test. The image tests both read PNG headers
 * through one small parser. The message tests build their failures with one helper and pass in a
 * clock counted in days from the commit, so no result hangs on the day the tests run.
 */
#include "base/utf8.h"
#include "core/assets.h"
#include "core/build_date.h"
#include "core/customer_words.h"
#include "core/layout.h"
#include "core/settings.h"
#include "platform/known_folders.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kalmera {
namespace {

using testing::ScopedEnv;

// The rules work on the text alone, so none of these paths has to exist. A ".." removes the folder
// before it: in "a\..\..\b" the first one cancels "a" and the second finds nothing left, so it
// stays and gives "..\b". After a drive root there is nothing above to climb to, so "C:\..\a"
// drops it. In a network path the server and share form the root.
TEST(CleanPath, FollowsTheLexicalRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {"C:\\", "C:\\"},
        {"C:/Program Files/", "C:\\Program Files"},
        {"C:\\a\\\\b\\", "C:\\a\\b"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\a", "C:\\a"},
        {"a\\..\\..\\b", "..\\b"},
        {"\\\\server\\share\\\\dir\\", "\\\\server\\share\\dir"},
        {"//server/share/x", "\\\\server\\share\\x"},
        {"\\a//b", "\\a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// The install folder is under Windows' own Program Files, whatever the user's variable says:
// a user's HKCU\Environment reaches an elevated run's variables too.
TEST(InstallLayout, ProgramFilesIsWindowsOwnFolderNeverTheVariable) {
    // Held unset while the test runs, so a value inherited from the surrounding environment has no
    // say in the folder found.
    ScopedEnv noSeam("KALMERA_TEST_PROGRAM_FILES", std::nullopt);
    // Taken before the loop changes ProgramFiles: if the layout followed the variable, its paths
    // would move away from this value.
    const std::string windows = programFilesFolder();
    // With an empty or relative folder the comparisons below could still match and prove nothing,
    // so the test stops here.
    ASSERT_TRUE(isAbsolutePath(windows)) << windows;
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("..\\..\\.."),
          std::optional<std::string>("D:\\Elsewhere")}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // Declared inside the loop so that it covers one round only. The four rounds try the
        // variable unset, empty, relative and naming another drive.
        ScopedEnv env("ProgramFiles", value);
        EXPECT_EQ(installDir(), windows + "\\KALMERA\\Assistenza Remota");
        EXPECT_EQ(installedExe(), windows + "\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe");
        EXPECT_EQ(managedRustDesk(), windows + "\\KALMERA\\Assistenza Remota\\rustdesk.exe");
        EXPECT_EQ(iconPath(), windows + "\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.ico");
        EXPECT_EQ(logoPath(), windows + "\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.png");
    }
}

// The variable may only agree with Windows: a relative value agrees with nothing, even where the
// current folder makes it resolve to the very folder.
TEST(InstallLayout, TheVariableAgreesOnlyByNamingTheSameFolderAbsolutely) {
    ScopedEnv noSeam("KALMERA_TEST_PROGRAM_FILES", std::nullopt);
    const std::string windows = programFilesFolder();
    wchar_t oldCwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, oldCwd);
    // From a folder directly below Program Files, ".." really resolves to Program Files, which
    // makes that case a true test of the rule against relative values. If the call fails the
    // current folder has not changed, so leaving early needs no restore.
    ASSERT_TRUE(SetCurrentDirectoryW(widen(windows + "\\Common Files").c_str()));
    // An unset or empty variable contradicts nothing and counts as agreeing. "C:Program Files" and
    // "\Program Files" look rooted, but the first depends on drive C's current folder and the
    // second on the current drive, so neither agrees. The "c:/PROGRAM FILES" case works out its
    // expectation, because Windows may keep the folder on another drive.
    struct Case {
        std::optional<std::string> value;
        bool agrees;
    } cases[] = {
        {std::nullopt, true},
        {"", true},
        {windows, true},
        {windows + "\\", true},
        {"c:/PROGRAM FILES", samePath("c:\\PROGRAM FILES", windows)},
        {"..", false}, // the current folder's parent: Windows' own Program Files
        {"Program Files", false},
        {"C:Program Files", false},
        {"\\Program Files", false},
        {"D:\\Elsewhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("ProgramFiles", c.value);
        EXPECT_EQ(programFilesVariableAgrees(), c.agrees);
    }
    // Later tests in the same process would otherwise start from Common Files. The checks in the
    // loop are EXPECTs, which do not return early, so a failed case still reaches this line.
    SetCurrentDirectoryW(oldCwd);
}

// Gives each test a real folder to make current or to ask for a short name. The subfolder's name
// is longer than eight characters and has spaces, so it cannot serve as its own 8.3 name.
class SamePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its result with a backslash, so the name follows directly. The process
        // id keeps test processes running side by side out of each other's folder.
        root_ = narrow(temp) + "kalmera-samepath-" + std::to_string(GetCurrentProcessId());
        // CreateDirectoryW makes one level at a time, so the parent has to come first.
        CreateDirectoryW(widen(root_).c_str(), nullptr);
        CreateDirectoryW(widen(root_ + "\\Long Folder Name").c_str(), nullptr);
        wchar_t old[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, old);
        oldCwd_ = old;
    }
    void TearDown() override {
        // The order matters: Windows does not remove a folder that is a process's current one, and
        // RemoveDirectoryW takes only empty folders, so the subfolder goes before its parent.
        SetCurrentDirectoryW(oldCwd_.c_str());
        RemoveDirectoryW(widen(root_ + "\\Long Folder Name").c_str());
        RemoveDirectoryW(widen(root_).c_str());
    }
    std::string root_;
    std::wstring oldCwd_;
};

TEST_F(SamePathTest, IgnoresLetterCaseSeparatorsAndRelativeForm) {
    const std::string installed = "C:\\Program Files\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe";
    EXPECT_TRUE(samePath(installed, "c:\\program files\\kalmera\\ASSISTENZA REMOTA\\kalmera_assistenza_remota.EXE"));
    EXPECT_TRUE(
        samePath(installed, "C:\\Program Files\\\\KALMERA\\Assistenza Remota\\\\KALMERA_Assistenza_Remota.exe"));
    EXPECT_TRUE(samePath(installed, "C:/Program Files/KALMERA/Assistenza Remota/KALMERA_Assistenza_Remota.exe"));
    // Letter case is ignored beyond ASCII too: À, É and Î match their small forms, while ß stands
    // unchanged on both sides.
    EXPECT_TRUE(samePath("C:\\ÀÉÎ\\straße", "c:\\àéî\\STRAßE"));

    // Relative paths resolve against root_ from here until TearDown. No x.exe is ever created, so
    // the comparison cannot depend on the file being there.
    SetCurrentDirectoryW(widen(root_).c_str());
    EXPECT_TRUE(samePath("Long Folder Name\\x.exe", root_ + "\\Long Folder Name\\x.exe"));
    // An empty path counts as the current folder, in line with cleanPath, which turns "" into ".".
    // It therefore differs from the installed program but equals root_ while that is current.
    EXPECT_FALSE(samePath("", installed));
    EXPECT_TRUE(samePath("", root_));
}

TEST_F(SamePathTest, DoesNotResolveShortNames) {
    std::wstring longPath = widen(root_ + "\\Long Folder Name");
    wchar_t shortPath[MAX_PATH];
    DWORD n = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
    // Zero means the call failed. On a volume without short names the call succeeds and hands back
    // the long path, so an unchanged result leaves nothing to compare.
    if (n == 0 || longPath == shortPath) GTEST_SKIP() << "this file system gives no 8.3 names";
    // Both spellings name one folder on disk, yet samePath says no. A caller that holds a short
    // name gets false even for the same place.
    EXPECT_FALSE(samePath(narrow(shortPath), narrow(longPath)));
}

// Reads four bytes, highest first, as PNG stores its numbers; the caller makes sure that they
// exist. The bytes 00 00 03 E8 give 3 * 256 + 232 = 1000.
std::uint32_t bigEndian32(const char* p) {
    // Through a signed char the byte E8 would be -24, and its sign bits would spoil the higher
    // bytes of the result.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

struct PngHeader {
    std::uint32_t width, height;
    int bitDepth, colorType;
};

// Gives nothing unless the data opens with the PNG signature and an IHDR chunk. The checksum is
// not verified, so a header that comes back does not prove the image intact.
std::optional<PngHeader> readPngHeader(std::span<const char> bytes) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // 33 bytes are the 8 of the signature plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. Testing the size first keeps every later read in range.
    if (bytes.size() < 33 || std::string(bytes.data(), 8) != std::string(signature, 8)) return std::nullopt;
    if (std::string(bytes.data() + 12, 4) != "IHDR") return std::nullopt;
    return PngHeader{bigEndian32(bytes.data() + 16), bigEndian32(bytes.data() + 20), bytes[24], bytes[25]};
}

TEST(Assets, LogoIsA1000By312RgbaPng) {
    auto logo = readAsset(assetLogo);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(logo);
    auto header = readPngHeader(*logo);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1000u);
    EXPECT_EQ(header->height, 312u);
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(header->colorType, 6); // RGBA
}

TEST(Assets, IconHoldsSevenPngImagesInSizeOrder) {
    auto icon = readAsset(assetIcon);
    ASSERT_TRUE(icon);
    const char* data = icon->data();
    // Icon files store numbers lowest byte first, the reverse of PNG, so bigEndian32 does not
    // serve here. The bytes 20 00 give 32.
    auto u16 = [&](size_t at) {
        return unsigned((unsigned char)data[at]) | (unsigned((unsigned char)data[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    ASSERT_GE(icon->size(), 6u);
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u); // icon, not cursor
    // The loop and the sizes table below both count on exactly seven entries.
    ASSERT_EQ(u16(4), 7u);
    const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (size_t i = 0; i < 7; ++i) {
        // The directory follows the 6-byte header with 16 bytes per image, so image 2 has its
        // entry at 6 + 32 = 38. Its length and its offset from the start of the file stand 8 and
        // 12 bytes in.
        size_t entry = 6 + 16 * i;
        EXPECT_EQ(u16(entry + 6), 32u) << "bits per pixel of image " << i;
        unsigned length = u32(entry + 8), offset = u32(entry + 12);
        EXPECT_LE(size_t(offset) + length, icon->size()) << "image " << i << " lies past the end";
        // EXPECT only records the failure. Skipping the image keeps subspan within the data and
        // lets the remaining images be checked.
        if (size_t(offset) + length > icon->size()) continue;
        auto header = readPngHeader(icon->subspan(offset, length));
        EXPECT_TRUE(header) << "image " << i << " is not a PNG";
        if (!header) continue;
        EXPECT_EQ(header->width, sizes[i]);
        EXPECT_EQ(header->height, sizes[i]);
        EXPECT_EQ(header->colorType, 6);
        EXPECT_EQ(header->bitDepth, 8);
    }
}

TEST(Assets, UnknownNameFails) { EXPECT_FALSE(readAsset("assets/other.png")); }

// Times on Windows' scale (100 ns since 1601) around the day the built commit was made.
SystemTime commitDay(int daysAfter) {
    // 11,644,473,600 seconds lie between 1601 and 1970, and a second is 10,000,000 units.
    // commitTime counts seconds from 1970, so commitDay(1) is 86,400 seconds after the commit.
    constexpr SystemTime second = 10'000'000, unixEpoch = 11'644'473'600 * second;
    return unixEpoch + (build::commitTime + daysAfter * 24 * 3600) * second;
}

// The technical text is the same for every failure, so a different sentence can come only from the
// kind, the status, the subject in `about`, the place or the clock.
Error failureOf(FailureKind kind, int status = 0, std::string about = {}) {
    return Error{"GET https://svc.example/x: technical text", nullptr, kind, status, std::move(about)};
}

TEST(CustomerWords, EachKindLeadsWithItsSentenceAndTheDetailsFollow) {
    const std::string unreachable =
        "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova.";
    const std::string email(settings::contactEmail);
    struct Case {
        const char* name;
        Error failure;
        std::string sentence;
    };
    // The pairs show where one kind splits. A proxy failure with an empty `about` speaks of this
    // network's proxy instead of naming it. Statuses 503 and 429 ask the person to try again,
    // while 404 asks them to write.
    const Case cases[] = {
        {"name look-up", failureOf(FailureKind::NameLookup), unreachable},
        {"connection", failureOf(FailureKind::Connection), unreachable},
        {"time-out", failureOf(FailureKind::Timeout), unreachable},
        {"named proxy", failureOf(FailureKind::Proxy, 0, "proxy.corp:8080"),
         "Il proxy proxy.corp:8080 non ha lasciato passare la connessione al servizio di assistenza: controlla le "
         "impostazioni del proxy (o chiedi a chi gestisce la rete) e riprova."},
        {"automatic proxy", failureOf(FailureKind::Proxy),
         "Il proxy di questa rete non ha lasciato passare la connessione al servizio di assistenza: controlla le "
         "impostazioni del proxy (o chiedi a chi gestisce la rete) e riprova."},
        {"other TLS failure", failureOf(FailureKind::SecureChannel),
         "Non è stato possibile stabilire una connessione sicura con il servizio di assistenza."},
        {"503", failureOf(FailureKind::HttpStatus, 503),
         "Il servizio di assistenza non è al momento disponibile (HTTP 503): riprova tra qualche minuto."},
        {"429", failureOf(FailureKind::HttpStatus, 429),
         "Il servizio di assistenza non è al momento disponibile (HTTP 429): riprova tra qualche minuto."},
        {"404", failureOf(FailureKind::HttpStatus, 404),
         "Il servizio di assistenza ha rifiutato la richiesta (HTTP 404): scrivi a " + email + "."},
        {"unreadable answer", failureOf(FailureKind::UnreadableAnswer),
         "Il servizio di assistenza ha dato una risposta non valida: riprova tra qualche minuto."},
        {"rate limit", failureOf(FailureKind::RateLimited),
         "Il servizio da cui si scarica RustDesk ha ricevuto troppe richieste da questa rete: riprova tra un'ora."},
        {"download refused", failureOf(FailureKind::DownloadRefused, 403),
         "Il sito da cui si scarica RustDesk ha rifiutato il download (HTTP 403): un proxy o un filtro di questa rete "
         "potrebbe bloccarlo; chiedi a chi gestisce la rete."},
        {"no kind: by where it happened", failureOf(FailureKind::Other),
         "Non è stato possibile comunicare con il servizio di assistenza: riprova tra qualche minuto."},
    };
    // The clock stands one day after the commit, which is plausible, so the TLS case gets its
    // general sentence and not the one about a wrong date.
    for (const auto& c : cases)
        EXPECT_EQ(forCustomer(c.failure, FailurePlace::Service, commitDay(1)),
                  c.sentence + "\nDettagli per il tecnico: GET https://svc.example/x: technical text")
            << c.name;
}

// Programmer or system text is never anyone's first line: with no kind of its own it goes
// under the general sentence of where it happened.
TEST(CustomerWords, AFailureWithNoKindIsToldByWhereItHappened) {
    // The kind is left at its default here, so the place alone has to choose the sentence.
    const Error denied{"copia launcher: rename C:\\a C:\\b: Access is denied.", nullptr};
    const struct {
        FailurePlace place;
        std::string sentence;
    } cases[] = {
        {FailurePlace::Installation, "Non è stato possibile installare i file di KALMERA Assistenza Remota."},
        {FailurePlace::RustDeskPreparation, "Non è stato possibile scaricare o preparare RustDesk."},
        {FailurePlace::Configuration, "Non è stato possibile configurare RustDesk."},
        {FailurePlace::Interface, "Non è stato possibile avviare l'interfaccia di assistenza."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forCustomer(denied, c.place, commitDay(1)), c.sentence + "\nDettagli per il tecnico: " + denied.text);
}

TEST(CustomerWords, WordsAlreadyMeantForThePersonKeepThemAndTheirCauseIsTheDetails) {
    // With no cause there is nothing technical to add, so the text comes back exactly, without a
    // details line.
    for (const char* text : {"Codice non valido o scaduto.", "inserisci un codice valido di 6 cifre"})
        EXPECT_EQ(forCustomer(Error{text, nullptr, FailureKind::Worded}, FailurePlace::Service, commitDay(1)), text);
    // A worded failure wins over its cause's kind: the launcher knows better what happened.
    const auto saved = failSaying("impossibile salvare la configurazione del servizio remoto",
                                  Error{.text = "rename a b: Accesso negato.", .kind = FailureKind::Timeout});
    // Only the cause's text goes into the details, since the outer words already stand on the
    // first line. The cause's Timeout kind alone would have given the sentence about an
    // unreachable service.
    EXPECT_EQ(forCustomer(saved.error(), FailurePlace::Configuration, commitDay(1)),
              "impossibile salvare la configurazione del servizio remoto\nDettagli per il tecnico: rename a b: "
              "Accesso negato.");
}

TEST(CustomerWords, TheLogIsNamedAtTheEndOfTheDetails) {
    const std::string log = "C:\\Users\\u\\AppData\\Local\\KALMERA\\Assistenza Remota\\log\\x.log";
    const std::string detailed = withDetails("Frase.", "dettagli");
    // The log joins the existing last line after a dash, so the message gains no line.
    EXPECT_EQ(withLogOnDetailsLine(detailed, log), detailed + " \u2014 Registro: " + log);
    // The service's own words carry no details line, and none is made for the log.
    EXPECT_EQ(withLogOnDetailsLine("Codice non valido.", log), "Codice non valido.");
    // An empty path means there is no log to name, and both functions then return the message
    // unchanged.
    EXPECT_EQ(withLogOnDetailsLine(detailed, ""), detailed);
    // Unlike withLogOnDetailsLine, withLogLine needs no details line: it adds a paragraph of its
    // own after a blank line.
    EXPECT_EQ(withLogLine("Installazione non riuscita.", log), "Installazione non riuscita.\n\nRegistro: " + log);
    EXPECT_EQ(withLogLine("Installazione non riuscita.", ""), "Installazione non riuscita.");
}

// A wrapped failure takes its sentence from the cause; the details keep the whole text.
TEST(CustomerWords, AWrappedFailureIsToldByItsCause) {
    // wrap puts its words before the cause's text and lets the Timeout kind show through, so the
    // sentence is the one for an unreachable service and not the one for RustDesk's preparation.
    // failSaying does the reverse and puts its own words first.
    const Error wrapped = wrap("impossibile preparare il componente di assistenza", failureOf(FailureKind::Timeout));
    EXPECT_EQ(forCustomer(wrapped, FailurePlace::RustDeskPreparation, commitDay(1)),
              "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova.\n"
              "Dettagli per il tecnico: impossibile preparare il componente di assistenza: GET "
              "https://svc.example/x: technical text");
}

// A PC clock more than two days behind the commit's day cannot be right; only a TLS failure,
// which such a clock causes, says so.
TEST(CustomerWords, AClockThatCannotBeRightIsNamedForTlsFailuresOnly) {
    // With a commit time of zero there is no real day to measure the PC's clock against.
    if (build::commitTime == 0) GTEST_SKIP() << "this build does not know its commit's time";
    const std::string clock = "La data o l'ora di questo computer non è corretta: attiva «Imposta ora "
                              "automaticamente» nelle impostazioni di Windows (o chiedi a chi gestisce il computer) "
                              "e riprova.";
    // One day behind is accepted and three days are not. The cases stay a day clear of the two-day
    // limit on either side.
    EXPECT_FALSE(clockCannotBeRight(commitDay(-1)));
    EXPECT_TRUE(clockCannotBeRight(commitDay(-3)));
    EXPECT_TRUE(clockCannotBeRight(commitDay(-3650)));
    for (FailureKind tls : {FailureKind::CertificateDate, FailureKind::SecureChannel})
        EXPECT_TRUE(forCustomer(failureOf(tls), FailurePlace::Service, commitDay(-3)).starts_with(clock + "\n"));
    for (FailureKind other : {FailureKind::Connection, FailureKind::NameLookup, FailureKind::Timeout})
        EXPECT_FALSE(forCustomer(failureOf(other), FailurePlace::Service, commitDay(-3)).starts_with(clock));
    EXPECT_FALSE(
        forCustomer(failureOf(FailureKind::HttpStatus, 503), FailurePlace::Service, commitDay(-3)).starts_with(clock));

    // On a plausible clock a certificate-date failure names the date this PC believes in.
    const SystemTime now = commitDay(40);
    // The expected text calls localDate as well, so this comparison holds in any time zone. The
    // two checks after it pin the date's shape separately: ten characters with a slash in third
    // place, as in 31/12/2030.
    EXPECT_EQ(forCustomer(failureOf(FailureKind::CertificateDate), FailurePlace::Service, now),
              "Il certificato del servizio di assistenza non risulta valido alla data di questo computer (" +
                  localDate(now) +
                  "): se la data è sbagliata correggila, altrimenti contatta l'assistenza.\nDettagli per il "
                  "tecnico: GET https://svc.example/x: technical text");
    EXPECT_EQ(localDate(now).size(), 10u);
    EXPECT_EQ(localDate(now)[2], '/');
}

TEST(TextExcerpt, ThePagesWordsWithoutMarkup) {
    struct Case {
        std::string body;
        size_t characters;
        std::string expected;
    };
    // Tags act as gaps between words, so "</h1><hr><center>nginx" does not run together, and a run
    // of white space shrinks to one space. Style and script contents go, even with a tag inside a
    // script string, but the title stays. No-break and ideographic spaces are trimmed as well. A
    // tag that never closes is dropped up to the end.
    const Case cases[] = {
        {"<!DOCTYPE html><html><head><title>503 Service Temporarily Unavailable</title><style>body{color:red}"
         "</style><script>var x = '<b>';</script></head><body><h1>503 Service\r\n Temporarily Unavailable</h1>"
         "<hr><center>nginx</center></body></html>",
         200, "503 Service Temporarily Unavailable 503 Service Temporarily Unavailable nginx"},
        {"Internal Server Error\n", 200, "Internal Server Error"},
        {"  \xC2\xA0 busy \xE3\x80\x80", 200, "busy"},
        {std::string(300, 'x'), 200, std::string(200, 'x')},
        {"\xC3\xA0\xC3\xA8\xC3\xAC", 2, "\xC3\xA0\xC3\xA8"}, // characters, not bytes
        {"<p>unclosed <b", 200, "unclosed"},
        {"", 200, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(textExcerpt(c.body, c.characters), c.expected) << c.body;
}

} // namespace
} // namespace kalmera
