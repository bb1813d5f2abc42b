// The window-free layer's own sentences in a Spanish desktop (commands, installations, watched
// folders, devices, the local servers): the Spanish catalog compiled into this build tree, read
// in the real installed es_ES.UTF-8 locale, as the running program reads it. The English texts
// are what the other tests assert, in the C locale.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "commands/handed_over.hpp"
#include "commands/import_summaries.hpp"
#include "core/fd.hpp"
#include "core/translation.hpp"
#include "devices/volume_watch.hpp"
#include "http/demo_server.hpp"
#include "installations/folders.hpp"
#include "installations/portal_address.hpp"
#include "installations/portal_probe.hpp"
#include "support/test_support.hpp"
#include "watch/watched_folders.hpp"

namespace veskari {
namespace {

using namespace std::chrono_literals;
using From = ImportEnded::From;

// Each check here compares a sentence letter for letter with the Spanish a user would read, from
// import notifications to a probe that timed out. The fixture switches locale and catalog before a
// test's body runs, and the body then calls the commands, folder, device and server functions
// directly. Most tests are tables that pair an input or a callable with the expected text, run by
// one loop at the end. Helpers stand in for what is slow or hard to provoke: a clock moved by
// hand, a GError built on the spot and a port that stays silent.
const FileKinds photos{true, false, false};
const FileKinds videos{false, true, false};
// With both leading flags set, the expected wording is "foto o vídeo" for one item and "fotos y
// vídeos" for several.
const FileKinds media{true, true, false};
const FileKinds others{false, false, true};

// The process in Spanish for as long as it lives, and back in the C locale after.
class Spanish : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here, so without the locale neither the environment nor the catalog is
  // touched and the test body does not run; TearDown still does.
  void SetUp() override {
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8"))
      GTEST_SKIP() << "es_ES.UTF-8 is not installed (scripts/install-deps.sh test makes it)";
    setenv("LC_ALL", "es_ES.UTF-8", 1);
    // GNU gettext prefers LANGUAGE to LC_ALL when it picks a catalog, so a value such as "fr" in
    // the developer's shell would otherwise win over Spanish.
    unsetenv("LANGUAGE");
    // The catalog folder is worked out from the desktop program's path in the build tree, not from
    // this test binary's own path.
    use_translations(locale_dir_for(std::string(VESKARI_BINARY_DIR) + "/bin/veskari-desktop"));
  }
  // LC_ALL is removed rather than put back to an earlier value, and LANGUAGE stays unset for the
  // rest of the process.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
  }
};

// Rounds ending one second apart, all within one notification's stretch; the title of the
// last one's notification.
std::string told_after(const std::vector<ImportEnded>& rounds) {
  // The lambda below reads this variable by reference, so moving it forward is all it takes to
  // pass time. It is declared before the summaries so that it outlives them.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The longest case has five rounds, so its first and last lie 4 s apart, still inside the 5 s
  // stretch.
  ImportSummaries summaries([&now] { return now; }, 5s);
  std::string title;
  for (const auto& round : rounds) {
    now += 1s;
    // A round that yields no summary leaves the earlier title standing; if none yields one, the
    // result is empty and the comparison fails.
    if (auto summary = summaries.ended(round)) title = summary->title;
  }
  return title;
}

// In the longest case 1 + 1 + 5 + 2 + 5 gives 14, from folders a, b and c and devices d and p; the
// papers are neither photos nor videos, so the noun becomes "ficheros". The same camera folder
// twice remains one source, which is why its name is still shown with the sum of 2.
TEST_F(Spanish, AnImportsNotificationIsOneSpanishSentence) {
  const ImportEnded camera1{From::folder, "a", "Cámara", 1, photos, {}};
  const ImportEnded camera2{From::folder, "a", "Cámara", 2, photos, {}};
  const ImportEnded papers5{From::folder, "b", "Papeles", 5, others, {}};
  const ImportEnded clips1{From::folder, "c", "Clips", 1, videos, {}};
  const ImportEnded card1{From::device, "d", "EOS_DIGITAL", 1, media, {}};
  const ImportEnded card2{From::device, "d", "EOS_DIGITAL", 2, media, {}};
  const ImportEnded phone5{From::device, "p", "Teléfono", 5, videos, {}};
  const struct {
    std::vector<ImportEnded> rounds;
    const char* shown;
  } cases[] = {
      {{camera1}, "1 foto de la carpeta Cámara ha llegado a tu archivo"},
      {{camera2}, "2 fotos de la carpeta Cámara han llegado a tu archivo"},
      {{papers5}, "5 ficheros de la carpeta Papeles han llegado a tu archivo"},
      {{clips1}, "1 vídeo de la carpeta Clips ha llegado a tu archivo"},
      {{card1}, "1 foto o vídeo de EOS_DIGITAL ha llegado a tu archivo"},
      {{card2}, "2 fotos y vídeos de EOS_DIGITAL han llegado a tu archivo"},
      {{phone5}, "5 vídeos de Teléfono han llegado a tu archivo"},
      // Rounds close together are added up, the sources counted.
      {{camera1, camera1}, "2 fotos de la carpeta Cámara han llegado a tu archivo"},
      {{camera1, clips1}, "2 fotos y vídeos de 2 carpetas han llegado a tu archivo"},
      {{card1, phone5}, "6 fotos y vídeos de 2 dispositivos han llegado a tu archivo"},
      {{camera2, card1}, "3 fotos y vídeos de 1 carpeta y 1 dispositivo han llegado a tu archivo"},
      {{camera1, papers5, card1}, "7 ficheros de 2 carpetas y 1 dispositivo han llegado a tu archivo"},
      {{camera1, clips1, papers5, card2, phone5},
       "14 ficheros de 3 carpetas y 2 dispositivos han llegado a tu archivo"},
  };
  // Each case gets new ImportSummaries inside told_after, so no count carries over to the next.
  for (const auto& c : cases) EXPECT_EQ(told_after(c.rounds), c.shown);

  ImportSummaries summaries;
  // A round with no items and a reason is a failure: the reason becomes the summary's text
  // unchanged. The device's failure comes next on the same object and still gets a title of its
  // own, not one merged with the folder's.
  const auto folder_failed = summaries.ended({From::folder, "a", "Cámara", 0, {}, "La cola está llena."});
  ASSERT_TRUE(folder_failed);
  EXPECT_EQ(*folder_failed,
            (ImportSummary{true, "No se ha podido importar desde la carpeta Cámara", "La cola está llena."}));
  const auto device_failed = summaries.ended({From::device, "d", "EOS_DIGITAL", 0, {}, "Se ha desconectado."});
  ASSERT_TRUE(device_failed);
  EXPECT_EQ(device_failed->title, "No se ha podido importar desde EOS_DIGITAL");
}

TEST_F(Spanish, ACommandsRefusalIsSpanish) {
  const struct {
    const char* what;
    // Each callable reads the error without checking that the call failed, so a new row must use
    // input that is sure to be refused.
    std::function<std::string()> said;
    const char* shown;
  } cases[] = {
      {"no window system for a file chooser", [] { return choose_import_files(nullptr).error(); },
       "No se ha podido abrir el selector de ficheros: no hay ningún sistema de ventanas disponible."},
      {"no window system for a folder chooser", [] { return choose_import_folder(nullptr).error(); },
       "No se ha podido abrir el selector de carpetas: no hay ningún sistema de ventanas disponible."},
      {"a path the desktop did not hand over", [] { return handed_over_item("/home/ana/foto.jpg").error(); },
       "El escritorio no ha entregado /home/ana/foto.jpg; suéltalo aquí o ábrelo con Veskari."},
      {"a dropped file that changed", [] { return changed_message("/home/ana/foto.jpg", HandOver::Drop); },
       "/home/ana/foto.jpg ha cambiado después de soltarlo aquí; vuelve a soltarlo."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said(), c.shown) << c.what;
}

// A loopback port that takes connections into its backlog and never answers them.
class SilentServer {
 public:
  // The port is left at zero in the address, so the kernel picks a free one and getsockname reads
  // it back. Listening is enough for a client to connect, since the kernel completes the handshake
  // without an accept.
  SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(socket_.get(), 4) == 0 &&
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  // Zero means that binding, listening or reading the address back failed; check it before use.
  unsigned port() const { return port_; }

 private:
  UniqueFd socket_;
  unsigned port_ = 0;
};

std::string failure(GQuark domain, int code, const char* message, const char* host, unsigned port) {
  GError* error = g_error_new_literal(domain, code, message);
  // The sentence is held in a string of its own before the error is freed, so it stays valid
  // after.
  std::string sentence = connection_failure_sentence(error, host, port);
  g_error_free(error);
  return sentence;
}

TEST_F(Spanish, AnAddressFolderOrDeviceProblemIsSpanish) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "watched-folders.json", "not a list");
  const auto list_file = dir.path() / "watched-folders.json";
  const struct {
    const char* what;
    std::function<std::string()> said;
    // A string here, not a literal as in the table above, because one expected text contains the
    // temporary folder's path.
    std::string shown;
  } cases[] = {
      {"an incomplete address", [] { return valid_url("nas").error(); },
       "Escribe una dirección completa, con http:// o https://."},
      {"a refused connection",
       [] { return failure(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "refused", "nas.local", 8080); },
       "El servidor nas.local (puerto 8080) ha rechazado la conexión: puede que esté apagado o que escuche en otro "
       "puerto."},
      {"a name not found",
       [] { return failure(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "not found", "nas.lcoal", 0); },
       "No se ha encontrado el nombre nas.lcoal: revisa que la dirección esté bien escrita."},
      {"a failed secure connection",
       [] { return failure(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "bad certificate", "nas.local", 0); },
       "Ha fallado la conexión segura con nas.local: bad certificate."},
      {"no reason given", [] { return connection_failure_sentence(nullptr, "nas.local", 0); },
       "No se ha podido conectar con nas.local."},
      {"an unknown folder", [] { return existing_instance_folder("/nowhere", "photos").error(); },
       "Carpeta desconocida «photos»; usa «installation» o «archive»."},
      {"an unreadable list of watched folders", [&] { return read_watched_folders(list_file).notice.value_or(""); },
       "Veskari no ha podido leer su lista de carpetas vigiladas (" + list_file.string() +
           ") y por ahora no vigila ninguna carpeta; vuelve a añadirlas en Preferencias."},
      {"a device removed before its eject",
       [] {
         VolumeWatch volumes;
         std::optional<std::string> told;
         // No event loop runs here, so the callback has to be called before eject returns;
         // otherwise the empty fallback is compared and the case fails.
         volumes.eject("/media/ana/EOS_DIGITAL", [&](std::optional<std::string> failure) { told = failure; });
         return told.value_or("");
       },
       "EOS_DIGITAL ya se había quitado."},
      {"an installer without the demo",
       [&] {
         DemoServers demos;
         // The folder passed holds only the malformed list written above, so there is no demo in
         // it to start.
         return start_demo(demos, dir.path()).error();
       },
       "Este instalador no contiene la demostración de Veskari. Vuelve a instalar la última versión."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said(), c.shown) << c.what;
}

// A real probe of a server that never answers: the sentence's number is written as Spanish
// writes it.
TEST_F(Spanish, AProbeThatTimesOutSaysSoInSpanish) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0U);
  const auto probed = probe_portal("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 400ms);
  // Running out of time is not an error of the probe: it returns a value whose `unanswered` holds
  // the sentence. The 400 ms limit appears there as 0,4 seconds, with a decimal comma.
  ASSERT_TRUE(probed.has_value()) << probed.error();
  EXPECT_EQ(probed->unanswered, "El servidor 127.0.0.1 no ha respondido en 0,4 segundos.");
}

}  // namespace
}  // namespace veskari
