/*
 * Gives the button texts of a dialog by language code, falling back to English, and tells
 * separately which codes are laid out right to left.
 */
#include "platform/dialog_buttons.h"

#include <map>

namespace pyrrox::platform {
namespace {

// Filled by position, as are the table's rows: yes, no, OK, cancel, open.
constexpr DialogButtonTexts kEnglish{"Yes", "No", "OK", "Cancel", "Open"};

const std::map<std::string_view, DialogButtonTexts>& table() {
    static const std::map<std::string_view, DialogButtonTexts> texts = {
        {"CN", {"是", "否", "确定", "取消", "打开"}},
        {"FA", {"بله", "خیر", "تأیید", "لغو", "باز کردن"}},
        {"RU", {"Да", "Нет", "ОК", "Отмена", "Открыть"}},
        {"DE", {"Ja", "Nein", "OK", "Abbrechen", "Öffnen"}},
        {"ES", {"Sí", "No", "Aceptar", "Cancelar", "Abrir"}},
        {"FR", {"Oui", "Non", "OK", "Annuler", "Ouvrir"}},
        {"PT", {"Sim", "Não", "OK", "Cancelar", "Abrir"}},
        {"JA", {"はい", "いいえ", "OK", "キャンセル", "開く"}},
        {"TR", {"Evet", "Hayır", "Tamam", "İptal", "Aç"}},
        {"VI", {"Có", "Không", "OK", "Hủy", "Mở"}},
        {"MS", {"Ya", "Tidak", "OK", "Batal", "Buka"}},
        {"AR", {"نعم", "لا", "موافق", "إلغاء", "فتح"}},
        {"ID", {"Ya", "Tidak", "OK", "Batal", "Buka"}},
        {"HI", {"हाँ", "नहीं", "ठीक है", "रद्द करें", "खोलें"}},
    };
    return texts;
}

}  // namespace

// The match is exact, so "DE" gives German but "de" gives English. The reference is to static
// data, so callers need not copy it.
const DialogButtonTexts& dialog_button_texts(std::string_view language) {
    const auto& texts = table();
    auto found = texts.find(language);
    return found == texts.end() ? kEnglish : found->second;
}

// Independent of the table: a new right-to-left language has to be added here too.
bool dialog_right_to_left(std::string_view language) { return language == "AR" || language == "FA"; }

}  // namespace pyrrox::platform
