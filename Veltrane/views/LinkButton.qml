import QtQuick
import QtQuick.Controls

// A flat button in the link colour, announced as a link.
Button {
    id: link
    property color linkColor: "#2a6fdb"
    flat: true
    padding: 2
    leftPadding: 0
    rightPadding: 0
    font.pixelSize: 13
    Accessible.role: Accessible.Link
    Accessible.name: text
    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        font.pixelSize: link.font.pixelSize
        color: link.enabled ? link.linkColor : "gray"
        font.underline: link.hovered
        elide: Text.ElideRight
    }
    background: Item {}
}
