import QtQuick

// Every text of the windows, and the only way outside text (titles, error sentences, versions) is shown:
// always plain text, so markup in a title shows literally and loads nothing.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    elide: Text.ElideRight
    font.pixelSize: 13
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
