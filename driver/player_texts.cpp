#include "driver/player_texts.h"

#include <cstddef>

namespace Launcher {
namespace {

struct PlayerText {
    RESULT_CODE code;
    const char* language;  // primary subtag, lower case
    const char* text;      // UTF-8
};

// Refusals end a run with INVALID_FILE (a document or package that failed its signature or
// checksum on every source); an unreachable network with FAIL_TO_DOWNLOAD_CONFIG. English
// first: it is the fallback of every other language.
constexpr PlayerText kTexts[] = {
    {INVALID_FILE, "en",
     "The update server sent files that could not be verified, so nothing was installed. "
     "Please try again later."},
    {INVALID_FILE, "de",
     "Der Update-Server hat Dateien gesendet, die nicht geprüft werden konnten; es wurde "
     "nichts installiert. Bitte versuchen Sie es später noch einmal."},
    {INVALID_FILE, "fr",
     "Le serveur de mise à jour a envoyé des fichiers qui n'ont pas pu être vérifiés ; rien "
     "n'a été installé. Veuillez réessayer plus tard."},
    {INVALID_FILE, "es",
     "El servidor de actualizaciones envió archivos que no se pudieron verificar; no se ha "
     "instalado nada. Inténtelo de nuevo más tarde."},
    {FAIL_TO_DOWNLOAD_CONFIG, "en",
     "The update server could not be reached. Please check the internet connection and try "
     "again later."},
    {FAIL_TO_DOWNLOAD_CONFIG, "de",
     "Der Update-Server ist nicht erreichbar. Bitte prüfen Sie die Internetverbindung und "
     "versuchen Sie es später noch einmal."},
    {FAIL_TO_DOWNLOAD_CONFIG, "fr",
     "Le serveur de mise à jour est injoignable. Veuillez vérifier la connexion Internet et "
     "réessayer plus tard."},
    {FAIL_TO_DOWNLOAD_CONFIG, "es",
     "No se pudo conectar con el servidor de actualizaciones. Compruebe la conexión a "
     "Internet e inténtelo de nuevo más tarde."},
};

bool isPrimary(std::string_view language, std::string_view subtag) {
    std::size_t end = language.find_first_of("-_");
    if (end == std::string_view::npos)
        end = language.size();
    if (end != subtag.size())
        return false;
    for (std::size_t i = 0; i < end; ++i) {
        char c = language[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != subtag[i])
            return false;
    }
    return true;
}

}  // namespace

std::string playerText(RESULT_CODE code, std::string_view language) {
    const char* fallback = nullptr;
    for (const PlayerText& t : kTexts) {
        if (t.code != code)
            continue;
        if (isPrimary(language, t.language))
            return t.text;
        if (!fallback && std::string_view(t.language) == "en")
            fallback = t.text;
    }
    return fallback ? fallback : "";
}

}  // namespace Launcher
