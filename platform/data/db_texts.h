// The dataset framework's German message texts. Texts with %s take one
// name (see DatabaseErrorFmt).
#pragma once

namespace plat::db_texts {

// TField::SetSize raises this for a negative size; a size of zero is accepted.
inline constexpr const char kInvalidFieldSize[] = "Ungültige Feldgröße";
inline constexpr const char kUnknownFieldType[] = "Typ für Feld '%s' ist unbekannt";
inline constexpr const char kUnsupportedFieldType[] = "Der Typ von Feld '%s' wird nicht unterstützt";
inline constexpr const char kFieldNameMissing[] = "Feldname fehlt";
inline constexpr const char kFieldNotFound[] = "Das Feld '%s' wurde nicht gefunden";
inline constexpr const char kDuplicateIndexName[] = "Doppelter Indexname '%s'";
inline constexpr const char kIndexNotFound[] = "Index '%s' wurde nicht gefunden";
inline constexpr const char kNoIndexForFields[] = "Kein Index für die Felder '%s' vorhanden";
inline constexpr const char kParameterNotFound[] = "Parameter '%s' nicht gefunden";
inline constexpr const char kRecordNotFound[] = "Datensatz nicht gefunden";
inline constexpr const char kRecordChanged[] = "Datensatz nicht gefunden oder von einem anderen Benutzer geändert";
inline constexpr const char kNoTableName[] = "Änderungen können nicht gespeichert werden: kein Tabellenname";
inline constexpr const char kEmptyInsert[] = "Ein Datensatz ohne Werte kann nicht eingefügt werden";
inline constexpr const char kSQLNotSupported[] = "SQL wird nicht unterstützt: %s";
// This word and the next are both output and input: TBooleanField::AsString and
// TStringField::SetAsBoolean write them, and both classes compare text with them to get a boolean
// back. A string field stores the word itself, so after a change of wording its AsBoolean throws
// for values stored earlier.
inline constexpr const char kTrue[] = "Wahr";
inline constexpr const char kFalse[] = "Falsch";

// The framework's own checks.
inline constexpr const char kDataSetClosed[] = "Operation bei geschlossener Datenmenge nicht möglich";
inline constexpr const char kDataSetOpen[] = "Operation bei geöffneter Datenmenge nicht möglich";
inline constexpr const char kNotEditing[] = "Datenmenge ist nicht im Bearbeitungs- oder Einfügemodus";
inline constexpr const char kFieldRequired[] = "Feld '%s' muss einen Wert haben";
inline constexpr const char kDataSetReadOnly[] = "Eine schreibgeschützte Datenmenge kann nicht geändert werden";
inline constexpr const char kFieldReadOnly[] = "Feld '%s' kann nicht geändert werden";
// Takes two texts in a fixed order, first the value and then the field name, as TField::RangeError
// passes them. A new wording has to keep that order, or the message shows the two swapped.
inline constexpr const char kValueOutOfRange[] = "Wert %s liegt außerhalb des gültigen Bereichs für Feld '%s'";
inline constexpr const char kInvalidBookmark[] = "Ungültiges Lesezeichen";
inline constexpr const char kDataSetEmpty[] = "Operation bei leerer Datenmenge nicht möglich";
// TField::SetFieldName raises this when another field of the same dataset already has the name;
// giving a field its own name again passes.
inline constexpr const char kDuplicateFieldName[] = "Doppelter Feldname '%s'";
// TField::AccessError appends the requested type in parentheses, as in "Feld 'Preis' hat nicht den
// erwarteten Typ (Boolean)", so this text should not end in a full stop.
inline constexpr const char kFieldTypeMismatch[] = "Feld '%s' hat nicht den erwarteten Typ";
inline constexpr const char kCircularDataLink[] = "Zirkuläre Datenverknüpfungen sind nicht erlaubt";
inline constexpr const char kFilterTextNotSupported[] = "Filterausdrücke werden von dieser Datenmenge nicht unterstützt";
inline constexpr const char kNotBlobField[] = "Feld '%s' ist kein BLOB-Feld";
inline constexpr const char kNoFieldsForLocate[] = "Keine Felder für die Suche angegeben";
inline constexpr const char kInvalidFileFormat[] = "Die Datei '%s' hat kein gültiges Format: %s";
inline constexpr const char kFieldListMismatch[] = "Die Felder der Datei '%s' passen nicht zur Datenmenge";

}  // namespace plat::db_texts
