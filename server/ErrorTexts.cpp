/*
 * Turns an error code and a language id into the bytes of an answer. sentence() chooses a table by
 * error and pick() chooses the row by language; the two body builders then convert that UTF-8
 * sentence with toWire() and frame it with the error's number. The tables are constant and nothing
 * is stored between calls, so calls do not depend on each other.
 */
#include "ErrorTexts.h"

#include "Codepage.h"

namespace updateserver {

namespace {

// One sentence in one language. The row order matters in one place only: the English row comes
// first in each table, because pick() falls back to it.
struct Entry {
    int language;
    const char* text;
};

// Language ids: 1 French, 2 Dutch, 3 Finnish, 4 Swedish, 5 Spanish, 7 Portuguese, 8 German.
// Every other id, 0 and 6 included, gets the English text.
const Entry kBadRequest[] = {
    {0, "The update request is incomplete or not in the expected form."},
    {1, "La demande de mise à jour est incomplète ou mal formée."},
    {2, "Het updateverzoek is onvolledig of onjuist opgebouwd."},
    {3, "Päivityspyyntö on puutteellinen tai virheellinen."},
    {4, "Uppdateringsbegäran är ofullständig eller felaktigt utformad."},
    {5, "La solicitud de actualización está incompleta o mal formada."},
    {7, "O pedido de atualização está incompleto ou mal formado."},
    {8, "Die Aktualisierungsanfrage ist unvollständig oder fehlerhaft."},
};

const Entry kTokenRefused[] = {
    {0, "The update server could not verify the update request."},
    {1, "Le serveur de mise à jour n'a pas pu vérifier la demande de mise à jour."},
    {2, "De updateserver kon het updateverzoek niet controleren."},
    {3, "Päivityspalvelin ei voinut varmentaa päivityspyyntöä."},
    {4, "Uppdateringsservern kunde inte verifiera uppdateringsbegäran."},
    {5, "El servidor de actualizaciones no ha podido verificar la solicitud."},
    {7, "O servidor de atualizações não conseguiu verificar o pedido."},
    {8, "Der Aktualisierungsserver konnte die Anfrage nicht überprüfen."},
};

const Entry kUnknownSerial[] = {
    {0, "This unit is not registered with the update server."},
    {1, "Cet appareil n'est pas enregistré auprès du serveur de mise à jour."},
    {2, "Dit apparaat is niet geregistreerd bij de updateserver."},
    {3, "Tätä laitetta ei ole rekisteröity päivityspalvelimelle."},
    {4, "Den här enheten är inte registrerad hos uppdateringsservern."},
    {5, "Esta unidad no está registrada en el servidor de actualizaciones."},
    {7, "Esta unidade não está registada no servidor de atualizações."},
    {8, "Dieses Gerät ist beim Aktualisierungsserver nicht registriert."},
};

const Entry kUnknownScript[] = {
    {0, "The update server has no such page."},
    {1, "Le serveur de mise à jour ne connaît pas cette page."},
    {2, "De updateserver kent deze pagina niet."},
    {3, "Päivityspalvelimella ei ole tällaista sivua."},
    {4, "Uppdateringsservern har ingen sådan sida."},
    {5, "El servidor de actualizaciones no tiene esta página."},
    {7, "O servidor de atualizações não tem esta página."},
    {8, "Der Aktualisierungsserver kennt diese Seite nicht."},
};

// This table also answers for an error value that no case in sentence() names.
const Entry kServerFault[] = {
    {0, "The update server could not answer the request; please try again later."},
    {1, "Le serveur de mise à jour n'a pas pu répondre à la demande ; veuillez réessayer plus "
        "tard."},
    {2, "De updateserver kon het verzoek niet beantwoorden; probeer het later opnieuw."},
    {3, "Päivityspalvelin ei voinut vastata pyyntöön; yritä myöhemmin uudelleen."},
    {4, "Uppdateringsservern kunde inte besvara begäran; försök igen senare."},
    {5, "El servidor de actualizaciones no ha podido responder a la solicitud; inténtelo de "
        "nuevo más tarde."},
    {7, "O servidor de atualizações não conseguiu responder ao pedido; tente novamente mais "
        "tarde."},
    {8, "Der Aktualisierungsserver konnte die Anfrage nicht beantworten; bitte versuchen Sie es "
        "später erneut."},
};

// N is deduced from the array, so tables may differ in length. A language without a row gets row
// 0: id 6 matches nothing in kBadRequest and yields the English sentence, as does a negative id. A
// new table must therefore put its English text first and must not be empty.
template <size_t N> std::string pick(const Entry (&table)[N], int languageId) {
    for (const Entry& e : table) {
        if (e.language == languageId) {
            return e.text;
        }
    }
    return table[0].text;
}

// The result is one byte per character, so its length can be smaller than that of the UTF-8 text.
// A text that cannot be converted goes out as its UTF-8 bytes, which keeps the answer from being
// empty.
std::string toWire(const std::string& utf8) {
    // Every text above has a Windows-1252 form; the tests hold that.
    return Codepage::utf8ToWindows1252(utf8).value_or(utf8);
}

} // namespace

std::string ErrorTexts::sentence(ServerError error, int languageId) {
    switch (error) {
    case ServerError::BadRequest:
        return pick(kBadRequest, languageId);
    case ServerError::TokenRefused:
        return pick(kTokenRefused, languageId);
    case ServerError::UnknownSerial:
        return pick(kUnknownSerial, languageId);
    case ServerError::UnknownScript:
        return pick(kUnknownScript, languageId);
    case ServerError::ServerFault:
        // Leaves the switch for the return below it, which also catches a value outside the
        // enumeration. Without a default label, compilers can warn when a new enumerator has no
        // case here.
        break;
    }
    return pick(kServerFault, languageId);
}

// BadRequest gives the sentence, CR LF, "(Error 1)" and CR LF. The number is the enumerator's own
// value, so renumbering ServerError changes what users see and quote.
std::string ErrorTexts::checkBody(ServerError error, int languageId) {
    return toWire(sentence(error, languageId)) + "\r\n(Error " +
           std::to_string(static_cast<int>(error)) + ")\r\n";
}

// UnknownSerial in Dutch starts "Error 3: Dit apparaat". The word stays untranslated because the
// translated sentences do not contain it and the updater looks for it. For the same reason
// Database::captionProblem() refuses a caption that holds "Error": a good list would look like a
// failed one.
std::string ErrorTexts::listBody(ServerError error, int languageId) {
    return "Error " + std::to_string(static_cast<int>(error)) + ": " +
           toWire(sentence(error, languageId)) + "\r\n";
}

// RequestHandler puts this name before the detail in a record's outcome, as in "bad request:
// missing key z", so changing a name changes what log searches find.
const char* ErrorTexts::name(ServerError error) {
    switch (error) {
    case ServerError::BadRequest:
        return "bad request";
    case ServerError::TokenRefused:
        return "token refused";
    case ServerError::UnknownSerial:
        return "unknown serial";
    case ServerError::UnknownScript:
        return "unknown script";
    case ServerError::ServerFault:
        break;
    }
    return "server fault";
}

} // namespace updateserver
