// The export sheet: options, then the running job's preview and progress, then the finished image or
// movie with Save, Share, Copy Image and Done. Everything shown comes from `sheet`; this view keeps only the
// layout choice and the share anchor. The presenter hosts it as a window-modal dialog's content and closes
// the dialog on `dismissed`.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Veltrane.Host
import Veltrane.Export

Pane {
    id: root

    required property ExportSheetModel sheet
    // The Layout picker's choice: true is "Sample Layout". Lives as long as the sheet.
    property bool sample: false
    // The item the desktop's chooser opens over: the Share button, stored a turn after it is made.
    property Item anchor: null

    // "Cancel" or "Done": the presenter closes the sheet (and resets the export).
    signal dismissed()

    readonly property var texts: sheet.texts
    readonly property int columnWidth: 522

    padding: 24
    width: columnWidth + leftPadding + rightPadding
    implicitWidth: width
    contentHeight: column.implicitHeight

    function dismissSheet() { root.dismissed() }

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.sheet.stage !== ExportSheetModel.Finished
        onActivated: root.dismissSheet()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.sheet.stage !== ExportSheetModel.Running
        onActivated: {
            if (root.sheet.stage === ExportSheetModel.Finished)
                root.dismissSheet()
            else
                root.sheet.createPreview(root.sample)
        }
    }

    component WarningLabel: RowLayout {
        property alias text: warningText.text
        spacing: 6
        IconImage {
            name: "dialog-warning"
            source: "qrc:/Veltrane/Export/warning.svg"
            sourceSize: Qt.size(16, 16)
            color: "transparent"
            Accessible.ignored: true
        }
        Label {
            id: warningText
            color: root.palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // Rounds a picture's corners by covering them in the sheet's background.
    component RoundedCorners: Canvas {
        property color cover: root.palette.window
        anchors.fill: parent
        onCoverChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const r = 10, w = width, h = height
            const g = getContext("2d")
            g.reset()
            g.fillStyle = cover
            g.beginPath()
            g.rect(0, 0, w, h)
            g.moveTo(r, 0)
            g.arcTo(0, 0, 0, r, r)
            g.lineTo(0, h - r)
            g.arcTo(0, h, r, h, r)
            g.lineTo(w - r, h)
            g.arcTo(w, h, w, h - r, r)
            g.lineTo(w, r)
            g.arcTo(w, 0, w - r, 0, r)
            g.closePath()
            g.fill("evenodd")
        }
    }

    ColumnLayout {
        id: column
        width: root.columnWidth
        spacing: 16

        Label {
            objectName: "title"
            text: root.texts[root.sheet.movie ? "Share an Animation" : "Share an Image"]
            font.pointSize: Qt.application.font.pointSize * 1.55
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }

        // Finished movie.
        AnimationPlayer {
            id: moviePlayer
            objectName: "animationPreview"
            visible: root.sheet.stage === ExportSheetModel.Finished && root.sheet.player !== null
            player: root.sheet.player
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(root.columnWidth / root.sheet.aspectRatio, 330)
            Accessible.role: Accessible.Animation
            Accessible.name: root.texts["Animation preview"]

            HoverHandler { id: movieHover }
            RowLayout {
                objectName: "movieControls"
                visible: movieHover.hovered || playButton.activeFocus || position.pressed
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 10 }
                spacing: 8
                Button {
                    id: playButton
                    readonly property bool playing: moviePlayer.player ? moviePlayer.player.playing : false
                    text: playing ? "❚❚" : "▶"
                    Accessible.name: root.texts[playing ? "Pause" : "Play"]
                    onClicked: playing ? moviePlayer.player.pause() : moviePlayer.player.play()
                }
                Slider {
                    id: position
                    Layout.fillWidth: true
                    from: 0
                    to: moviePlayer.player ? moviePlayer.player.duration : 1
                    value: moviePlayer.player ? moviePlayer.player.position : 0
                    onMoved: moviePlayer.player.seek(value)
                }
                Label {
                    readonly property int seconds: moviePlayer.player ? Math.floor(moviePlayer.player.position) : 0
                    text: "0:" + (seconds < 10 ? "0" : "") + seconds
                    color: "white"
                    style: Text.Outline
                    styleColor: "#80000000"
                }
            }
        }

        // Finished still: decoded once, off the main thread, at its shown size.
        Image {
            id: stillPreview
            objectName: "imagePreview"
            visible: root.sheet.stage === ExportSheetModel.Finished && root.sheet.player === null
                     && status === Image.Ready
            source: root.sheet.stage === ExportSheetModel.Finished && !root.sheet.movie ? root.sheet.file : ""
            asynchronous: true
            cache: false
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(root.columnWidth * Screen.devicePixelRatio, 330 * Screen.devicePixelRatio)
            Layout.fillWidth: true
            Layout.maximumHeight: 330
            Layout.preferredHeight: implicitWidth > 0
                                    ? Math.min(330, root.columnWidth * implicitHeight / implicitWidth) : 0
            Accessible.role: Accessible.Graphic
            Accessible.name: root.texts["Image preview"]
            Item {
                // The corners of the painted picture, which is centred in the item.
                width: stillPreview.paintedWidth
                height: stillPreview.paintedHeight
                anchors.centerIn: parent
                RoundedCorners {}
            }
        }

        // Running job: the still preview and the progress.
        ColumnLayout {
            objectName: "running"
            visible: root.sheet.stage === ExportSheetModel.Running
            spacing: 16
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: root.columnWidth / root.sheet.aspectRatio
                Accessible.ignored: true
                SceneView {
                    anchors.fill: parent
                    renderer: root.sheet.stage === ExportSheetModel.Running ? root.sheet.renderer : null
                }
                Rectangle {
                    objectName: "motionCover"
                    anchors.fill: parent
                    visible: root.sheet.reduceMotion
                    color: root.palette.window
                }
                RoundedCorners {}
            }
            ColumnLayout {
                visible: root.sheet.movie
                spacing: 4
                Layout.fillWidth: true
                Label { text: root.texts["Preparing Animation…"] }
                ProgressBar {
                    objectName: "movieProgress"
                    from: 0
                    to: 1
                    value: root.sheet.progress
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                visible: !root.sheet.movie
                spacing: 8
                BusyIndicator {
                    objectName: "imageProgress"
                    running: visible
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                }
                Label { text: root.texts["Preparing Image…"] }
            }
        }

        // Options: no job yet, or the last one failed.
        ColumnLayout {
            objectName: "options"
            visible: root.sheet.stage === ExportSheetModel.Options
            spacing: 10
            Layout.fillWidth: true
            Label {
                text: root.texts[root.sheet.movie ? "Silent 12-second MP4" : "PNG image"]
                color: root.palette.placeholderText
            }
            ColumnLayout {
                objectName: "layoutPicker"
                visible: root.sheet.layoutKnown
                spacing: 6
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Label { text: root.texts["Layout"] }
                    ComboBox {
                        objectName: "layoutChoice"
                        model: [root.texts["Current Layout"], root.texts["Sample Layout"]]
                        currentIndex: root.sample ? 1 : 0
                        onActivated: index => root.sample = index === 1
                        Accessible.name: root.texts["Layout"]
                    }
                }
                Label {
                    objectName: "layoutNote"
                    text: root.texts[root.sample ? "Uses a sample icon arrangement."
                                                 : "Keeps your icon positions. Uses sample icon artwork and shapes in place of file names."]
                    color: root.palette.placeholderText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            ColumnLayout {
                objectName: "sampleLayoutNote"
                visible: !root.sheet.layoutKnown
                spacing: 4
                Label { text: root.texts["Sample Layout"]; font.weight: Font.DemiBold }
                Label {
                    text: root.texts["Uses a sample icon arrangement."]
                    color: root.palette.placeholderText
                }
            }
            WarningLabel {
                objectName: "previewFailure"
                visible: root.sheet.failed
                text: root.texts["Couldn’t create the preview."]
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "actionConfirmation"
            visible: root.sheet.confirmation !== ""
            text: root.sheet.confirmation
            Layout.fillWidth: true
        }
        WarningLabel {
            objectName: "actionFailure"
            visible: root.sheet.actionFailed
            text: root.texts["Couldn’t complete the export action."]
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            Button {
                objectName: "cancelButton"
                visible: root.sheet.stage !== ExportSheetModel.Finished
                text: root.texts["Cancel"]
                onClicked: root.dismissSheet()
            }
            Button {
                objectName: "saveButton"
                visible: root.sheet.stage === ExportSheetModel.Finished
                text: root.texts["Save…"]
                onClicked: root.sheet.save()
            }
            Button {
                id: shareButton
                objectName: "shareButton"
                visible: root.sheet.stage === ExportSheetModel.Finished
                text: root.texts["Share…"]
                // The anchor is stored on a later turn, never while the view is being built.
                Component.onCompleted: Qt.callLater(() => root.anchor = shareButton)
                onClicked: root.sheet.share(root.anchor)
            }
            Button {
                objectName: "copyButton"
                visible: root.sheet.stage === ExportSheetModel.Finished && !root.sheet.movie
                text: root.texts["Copy Image"]
                onClicked: root.sheet.copyImage()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "primaryButton"
                visible: root.sheet.stage !== ExportSheetModel.Running
                highlighted: true
                text: root.texts[root.sheet.stage === ExportSheetModel.Finished ? "Done"
                                 : root.sheet.failed ? "Try Again" : "Create Preview"]
                onClicked: root.sheet.stage === ExportSheetModel.Finished ? root.dismissSheet()
                                                                          : root.sheet.createPreview(root.sample)
            }
        }
    }
}
