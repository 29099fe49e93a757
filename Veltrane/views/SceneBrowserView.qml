import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrane.Host
import Veltrane.Views

// The scene browser window's content: the sidebar of bundles and scenes, and the detail column. Every value
// comes from the SceneBrowserModel; this file only lays out and draws.
Rectangle {
    id: root
    required property SceneBrowserModel model
    property bool increasedContrast: model.increasedContrast
    // The texts' language; reading `revision` makes every text follow a change of language.
    function t(key) { return root.model.revision, root.model.text(key) }
    // The arrow keys in the sidebar: the nearest enabled row above (step -1) or below (+1) the row `from`
    // takes the focus and is chosen, as a click would; at either end nothing moves.
    function moveSidebarSelection(from, step) {
        for (let index = from + step; index >= 0 && index < bundleList.count; index += step) {
            bundleList.positionViewAtIndex(index, ListView.Contain)
            const row = bundleList.itemAtIndex(index)
            if (row && row.choose())
                return
        }
    }

    color: pal.windowBackground
    implicitWidth: 1056
    implicitHeight: 800
    Accessible.name: t("Scenes")

    ViewPalette { id: pal; increasedContrast: root.increasedContrast }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The sidebar panel.
        Rectangle {
            objectName: "sidebar"
            Layout.preferredWidth: 228
            Layout.fillHeight: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Layout.leftMargin: 8
            radius: 18
            color: pal.underPageBackground
            border.width: 1
            border.color: pal.separatorAt(root.increasedContrast ? 1.0 : 0.35)

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    spacing: 10
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 20
                    Layout.bottomMargin: 19
                    Rectangle {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 6
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#5ab0e8" }
                            GradientStop { position: 1; color: "#e8c27a" }
                        }
                        Accessible.ignored: true
                    }
                    PlainLabel {
                        text: "Veltrane"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: pal.text
                        Accessible.role: Accessible.Heading
                    }
                }
                PlainLabel {
                    text: root.t("Scenes")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: pal.secondaryText
                    Layout.leftMargin: 16
                    Layout.bottomMargin: 6
                    Accessible.role: Accessible.Heading
                }
                ListView {
                    id: bundleList
                    objectName: "bundleList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    clip: true
                    spacing: 2
                    model: root.model.sidebar
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: SidebarRowView {}
                    footer: Item {
                        width: bundleList.width
                        height: root.model.storeStatus === "" ? 4 : storeRow.implicitHeight + 20
                        ColumnLayout {
                            id: storeRow
                            visible: root.model.storeStatus !== ""
                            x: 8; y: 8
                            width: parent.width - 16
                            spacing: 6
                            RowLayout {
                                visible: root.model.storeStatus === "checking"
                                BusyIndicator { Layout.preferredWidth: 16; Layout.preferredHeight: 16; running: parent.visible; padding: 0 }
                                PlainLabel { text: root.t("Checking for Bundles…"); font.pixelSize: 11; color: pal.secondaryText; Layout.fillWidth: true }
                            }
                            PlainLabel {
                                visible: root.model.storeStatus === "error"
                                text: root.model.glyph("exclamationmark.triangle") + " " + root.t("Couldn’t reach the bundle store.")
                                font.pixelSize: 11
                                color: pal.secondaryText
                                Layout.fillWidth: true
                            }
                            LinkButton {
                                visible: root.model.storeStatus === "error"
                                text: root.t("Try Again")
                                font.pixelSize: 11
                                linkColor: pal.link
                                onClicked: root.model.retryStore()
                            }
                        }
                    }
                }
                RowLayout {
                    visible: root.model.bundleDownloading
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 8
                    BusyIndicator { Layout.preferredWidth: 16; Layout.preferredHeight: 16; running: parent.visible; padding: 0 }
                    PlainLabel { text: root.t("Downloading Bundle…"); font.pixelSize: 11; color: pal.text; Layout.fillWidth: true }
                }
                ColumnLayout {
                    visible: root.model.loginHint !== ""
                    spacing: 5
                    Layout.margins: 14
                    Layout.fillWidth: true
                    PlainLabel {
                        Layout.fillWidth: true
                        font.pixelSize: 11
                        color: pal.secondaryText
                        text: root.model.loginHint === "approval"
                              ? root.t("Allow Veltrane to open at login in your desktop’s startup-applications settings.")
                              : root.t("Couldn’t change Open at Login. Try again.")
                    }
                    LinkButton {
                        visible: root.model.loginHint === "approval"
                        text: root.t("Open Startup Settings")
                        font.pixelSize: 11
                        linkColor: pal.link
                        onClicked: root.model.openLoginSettings()
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: pal.separator }
                RowLayout {
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    Button {
                        objectName: "settingsButton"
                        flat: true
                        text: root.model.glyph("gearshape") + "  " + root.t("Settings")
                        Layout.minimumHeight: 28
                        Accessible.name: root.t("Settings")
                        onClicked: root.model.openSettings()
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    PlainLabel {
                        visible: root.model.version !== ""
                        text: root.model.version
                        font.pixelSize: 11
                        color: pal.secondaryText
                        wrapMode: Text.NoWrap
                        Accessible.name: root.t("Version %1").arg(root.model.version)
                    }
                }
            }
        }

        // The detail column.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "placeholder"
                visible: root.model.showPlaceholder
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 420)
                spacing: 8
                PlainLabel { text: root.model.glyph("square.stack"); font.pixelSize: 40; color: pal.secondaryText; Layout.alignment: Qt.AlignHCenter; Accessible.ignored: true }
                PlainLabel { text: root.t("Scenes Unavailable"); font.pixelSize: 20; font.weight: Font.DemiBold; color: pal.text; Layout.alignment: Qt.AlignHCenter; horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true }
                PlainLabel { text: root.t("Reinstall Veltrane to restore its included scenes."); color: pal.secondaryText; horizontalAlignment: Text.AlignHCenter; Layout.fillWidth: true }
            }

            DetailPane {
                visible: !root.model.showPlaceholder
                anchors.fill: parent
                anchors.topMargin: root.model.hasBrowsedBundle ? 20 : 8
            }
        }
    }

    // The "Scene Download" alert: any dismissal clears the error.
    Dialog {
        id: alert
        objectName: "downloadAlert"
        title: root.t("Scene Download")
        modal: true
        anchors.centerIn: parent
        width: Math.min(root.width - 80, 420)
        visible: root.model.alertShown
        closePolicy: Popup.CloseOnEscape
        footer: DialogButtonBox {
            Button { objectName: "alertOK"; text: root.t("OK"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        PlainLabel { width: alert.availableWidth; text: root.model.downloadError; color: pal.text }
        onClosed: root.model.dismissAlert()
    }

    component SidebarRowView: Item {
        id: row
        required property int index
        required property string kind
        required property string title
        required property string sceneId
        required property string bundleId
        required property bool divider
        required property bool selected
        required property bool busy
        required property bool selectable
        required property bool isNew
        required property string badge
        required property string badgeLabel
        required property string thumbnail
        required property bool redownload
        required property bool redownloadEnabled
        width: ListView.view.width
        height: (divider ? 13 : 0) + (kind === "bundle" ? bundleButton.implicitHeight : sceneButton.implicitHeight)

        // Focuses and chooses this row; false when it is disabled. A scene that must first be downloaded is
        // only focused: moving through the list never starts a download (Space or Return does).
        function choose() {
            const button = row.kind === "bundle" ? bundleButton : sceneButton
            if (!button.enabled)
                return false
            button.forceActiveFocus(Qt.TabFocusReason)
            if (row.kind === "bundle")
                row.bundleId === "" ? root.model.browseFreeBundle() : root.model.browseCatalogBundle(row.bundleId)
            else if (row.badge !== "download")
                root.model.selectScene(row.sceneId, false)
            return true
        }
        Keys.onUpPressed: root.moveSidebarSelection(row.index, -1)
        Keys.onDownPressed: root.moveSidebarSelection(row.index, 1)

        Rectangle { visible: row.divider; x: 8; width: parent.width - 16; y: 6; height: 1; color: pal.separator }

        AbstractButton {
            id: bundleButton
            visible: row.kind === "bundle"
            y: row.divider ? 13 : 0
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            topPadding: 7
            bottomPadding: 7
            Accessible.role: Accessible.Button
            Accessible.name: row.title
            Accessible.selected: row.selected
            onClicked: row.bundleId === "" ? root.model.browseFreeBundle() : root.model.browseCatalogBundle(row.bundleId)
            background: SelectionBackground { selected: row.selected; focused: bundleButton.visualFocus }
            contentItem: RowLayout {
                spacing: 8
                PlainLabel { text: root.model.glyph("square.stack"); color: pal.secondaryText; Layout.preferredWidth: 14; Accessible.ignored: true }
                PlainLabel { id: bundleTitle; text: row.title; font.weight: Font.DemiBold; maximumLineCount: 2; color: pal.text; Layout.fillWidth: true }
            }
        }

        AbstractButton {
            id: sceneButton
            objectName: "scene-" + row.sceneId
            visible: row.kind === "scene"
            width: parent.width
            enabled: row.selectable
            leftPadding: 23
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            Accessible.role: Accessible.Button
            Accessible.name: row.title
            Accessible.selected: row.selected
            onClicked: root.model.selectScene(row.sceneId, false)
            background: SelectionBackground { selected: row.selected; focused: sceneButton.visualFocus }
            contentItem: RowLayout {
                spacing: 10
                opacity: row.selectable ? 1 : 0.45
                SceneImage { sceneId: row.sceneId; kind: row.thumbnail; compact: true; Layout.preferredWidth: 40; Layout.preferredHeight: 27; radius: 5 }
                RowLayout {
                    spacing: 5
                    Layout.fillWidth: true
                    PlainLabel { id: sceneTitle; text: row.title; font.weight: row.selected ? Font.DemiBold : Font.Normal; maximumLineCount: 2; color: pal.text; Layout.fillWidth: true }
                    Rectangle {
                        visible: row.isNew
                        radius: height / 2
                        color: pal.accentAt(0.12)
                        implicitWidth: newText.implicitWidth + 10
                        implicitHeight: newText.implicitHeight + 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: root.t("New scene")
                        Text { id: newText; anchors.centerIn: parent; text: root.t("NEW"); textFormat: Text.PlainText; font.pixelSize: 8; font.weight: Font.DemiBold; font.letterSpacing: 0.35; color: pal.accent }
                    }
                }
                Item {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    Accessible.name: row.badgeLabel
                    Accessible.ignored: row.badge === "check" || row.badge === ""
                    BusyIndicator { anchors.fill: parent; visible: row.badge === "busy"; running: visible; padding: 0 }
                    PlainLabel {
                        anchors.centerIn: parent
                        visible: row.badge !== "busy" && row.badge !== ""
                        wrapMode: Text.NoWrap
                        text: row.badge === "restart" ? root.model.glyph("arrow.clockwise.circle")
                            : row.badge === "download" ? root.model.glyph("arrow.down.circle")
                            : root.model.glyph("checkmark.circle.fill")
                        color: row.badge === "check" ? pal.accent : pal.secondaryText
                    }
                }
            }
            TapHandler { acceptedButtons: Qt.RightButton; onTapped: menu.popup() }
            Keys.onMenuPressed: menu.popup()
            Menu {
                id: menu
                MenuItem {
                    visible: row.redownload
                    height: visible ? implicitHeight : 0
                    enabled: row.redownloadEnabled
                    text: root.t("Redownload Scene")
                    onTriggered: root.model.selectScene(row.sceneId, true)
                }
            }
        }
    }

    component SelectionBackground: Rectangle {
        property bool selected: false
        property bool focused: false // the keyboard focus is on the row: a ring in the accent colour
        radius: 8
        color: selected ? pal.accentAt(root.increasedContrast ? 0.28 : 0.13) : "transparent"
        border.width: focused ? 2 : 0
        border.color: pal.accent
        Accessible.ignored: true
        Rectangle { visible: parent.selected; width: 2; height: 20; radius: 1; color: pal.accent; anchors.verticalCenter: parent.verticalCenter }
    }

    // A scene's picture: the catalog's preview, the installed thumbnail or the "photo" symbol.
    component SceneImage: Rectangle {
        id: image
        property string sceneId
        property string kind
        property bool compact: true
        color: pal.quaternaryFill
        clip: true
        Accessible.ignored: true
        SceneThumbnail { anchors.fill: parent; visible: image.kind === "thumbnail"; model: root.model; sceneId: image.kind === "thumbnail" ? image.sceneId : ""; fill: image.compact }
        Loader {
            anchors.fill: parent
            active: image.kind === "catalog"
            sourceComponent: CatalogImageView { sceneId: image.sceneId; compact: image.compact }
        }
        PlainLabel {
            anchors.centerIn: parent
            visible: image.kind === "photo"
            text: root.model.glyph("photo")
            color: pal.secondaryText
            font.pixelSize: Math.max(10, Math.min(image.height * 0.4, 40))
        }
    }

    component CatalogImageView: Item {
        id: catalogImage
        property string sceneId
        property bool compact: true
        CatalogPreviewImage { id: picture; anchors.fill: parent; model: root.model; sceneId: catalogImage.sceneId; compact: catalogImage.compact; Accessible.name: root.t("Scene preview with sample folders") }
        PlainLabel { anchors.centerIn: parent; visible: picture.status !== "loaded" && catalogImage.compact; text: root.model.glyph("photo"); color: pal.secondaryText }
        ColumnLayout {
            anchors.centerIn: parent
            visible: picture.status === "loading" && !catalogImage.compact
            BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
            PlainLabel { text: root.t("Loading Preview…"); color: pal.secondaryText; Layout.alignment: Qt.AlignHCenter }
        }
        ColumnLayout {
            anchors.centerIn: parent
            visible: picture.status === "failed" && !catalogImage.compact
            spacing: 8
            PlainLabel { text: root.t("Couldn’t load this preview."); color: pal.text; Layout.alignment: Qt.AlignHCenter }
            Button { text: root.t("Try Again"); Layout.alignment: Qt.AlignHCenter; onClicked: picture.retry() }
        }
    }

    component DetailPane: ColumnLayout {
        spacing: 0
        // The header over the selected or previewed scene.
        Rectangle {
            objectName: "previewHeader"
            visible: !root.model.hasBrowsedBundle
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.minimumHeight: 50
            implicitHeight: headerRow.implicitHeight + 14
            color: pal.windowBackground
            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 12
                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    PlainLabel { text: root.model.headerTitle; font.pixelSize: 28; font.weight: Font.DemiBold; color: pal.text; maximumLineCount: 1; wrapMode: Text.NoWrap; width: Math.min(implicitWidth, parent.width); Accessible.role: Accessible.Heading }
                    PlainLabel { text: root.model.headerSubtitle; font.pixelSize: 12; color: pal.secondaryText; maximumLineCount: 1; wrapMode: Text.NoWrap; width: Math.min(implicitWidth, parent.width); height: 34; verticalAlignment: Text.AlignBottom }
                }
                ToolButton {
                    objectName: "sceneOptions"
                    visible: root.model.showOptionsButton
                    text: root.model.glyph("ellipsis")
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    implicitWidth: 32
                    implicitHeight: 26
                    ToolTip.text: root.t("Scene Options")
                    ToolTip.visible: hovered
                    Accessible.name: root.t("Scene Options")
                    onClicked: optionsMenu.popup()
                    Menu {
                        id: optionsMenu
                        MenuItem { text: root.t("Shuffle Scene"); onTriggered: root.model.shuffleScene() }
                        MenuItem { visible: root.model.showMoveExampleIcon; height: visible ? implicitHeight : 0; text: root.t("Move Example Icon"); onTriggered: root.model.moveExampleIcon() }
                        MenuSeparator {}
                        Menu {
                            title: root.t("Share")
                            MenuItem { text: root.t("Image…"); onTriggered: root.model.share("png") }
                            MenuItem { text: root.t("Animation…"); onTriggered: root.model.share("mp4") }
                        }
                        MenuItem { text: root.t("Reset Theme Settings"); onTriggered: root.model.resetThemeSettings() }
                    }
                }
            }
        }

        ScrollView {
            id: detailScroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            // The style shows its bar only while scrolling: keep it shown whenever there is more to see, and
            // hide it at once when all fits (a bar left over from a taller page would fill the view's height).
            ScrollBar.vertical.objectName: "detailScrollBar"
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ColumnLayout {
                width: detailScroll.availableWidth - 48
                x: 24
                spacing: 16

                Item { Layout.preferredHeight: 0 }

                // A browsed bundle: title block, count, "Download Bundle".
                GridLayout {
                    visible: root.model.subject !== "preview"
                    Layout.fillWidth: true
                    columns: width > 420 ? 3 : 1
                    columnSpacing: 8
                    rowSpacing: 14
                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        PlainLabel { text: root.model.bundleTitle; font.pixelSize: 27; font.weight: Font.DemiBold; color: pal.text; Layout.fillWidth: true; Accessible.role: Accessible.Heading }
                        PlainLabel { text: root.model.bundleCountText; color: pal.secondaryText; Layout.fillWidth: true }
                    }
                    Item { visible: parent.columns === 3; Layout.preferredWidth: 0 }
                    Button {
                        objectName: "downloadBundle"
                        visible: root.model.subject === "bundle"
                        text: root.t("Download Bundle")
                        highlighted: true
                        font.pixelSize: 15
                        enabled: root.model.downloadBundleEnabled
                        onClicked: root.model.startBundleDownload(root.model.bundleId)
                    }
                }
                Rectangle { visible: root.model.subject !== "preview"; Layout.fillWidth: true; height: 1; color: pal.separator }
                GridLayout {
                    objectName: "sceneGrid"
                    visible: root.model.subject !== "preview"
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 16
                    rowSpacing: 18
                    Repeater {
                        model: root.model.grid
                        delegate: AbstractButton {
                            id: tile
                            required property string sceneId
                            required property string title
                            required property bool selectable
                            required property string image
                            objectName: "tile-" + tile.sceneId
                            enabled: tile.selectable
                            Layout.fillWidth: true
                            Layout.preferredWidth: 10
                            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                            Accessible.name: tile.title
                            onClicked: root.model.selectScene(tile.sceneId, false)
                            contentItem: ColumnLayout {
                                spacing: 8
                                opacity: tile.selectable ? 1 : 0.45
                                SceneImage { sceneId: tile.sceneId; kind: tile.image; compact: false; Layout.fillWidth: true; Layout.preferredHeight: width * 9 / 16; radius: 10 }
                                PlainLabel { text: tile.title; font.pixelSize: 13; font.weight: Font.DemiBold; color: pal.text; Layout.fillWidth: true }
                            }
                            background: Rectangle { color: "transparent"; radius: 12; border.width: tile.visualFocus ? 2 : 0; border.color: pal.accent }
                        }
                    }
                }

                // The framed preview of the selected or previewed scene.
                Item {
                    objectName: "previewSection"
                    visible: root.model.subject === "preview"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(width / root.model.previewAspect, Math.max(200, detailScroll.height * 0.6))
                    Rectangle {
                        id: frame
                        anchors.centerIn: parent
                        height: parent.height
                        width: Math.min(parent.width, height * root.model.previewAspect)
                        radius: 16
                        clip: true
                        color: pal.quaternaryFill
                        Loader {
                            anchors.fill: parent
                            active: root.model.subject === "preview" && root.model.previewForm === "catalog"
                            sourceComponent: CatalogImageView { sceneId: root.model.previewedProScene; compact: false }
                        }
                        Item {
                            id: livePreview
                            anchors.fill: parent
                            readonly property bool shown: root.model.subject === "preview" && root.model.previewForm === "live" && root.visible
                            // One turn later: starting the preview changes values this binding reads.
                            onShownChanged: shownLater.restart()
                            Timer {
                                id: shownLater
                                interval: 0
                                onTriggered: root.model.setLivePreviewShown(livePreview.shown)
                            }
                            Component.onCompleted: root.model.setLivePreviewShown(shown)
                            Component.onDestruction: root.model.setLivePreviewShown(false)
                            visible: shown
                            SceneImage { anchors.fill: parent; kind: root.model.liveThumbnail ? "thumbnail" : "photo"; sceneId: root.model.currentTheme; compact: true }
                            SceneView {
                                anchors.fill: parent
                                renderer: root.model.previewRenderer
                                visible: root.model.previewRenderer !== null
                                opacity: root.model.previewReady ? 1 : 0
                                Accessible.ignored: true
                            }
                            Rectangle {
                                visible: root.model.previewFailed
                                anchors.centerIn: parent
                                width: failureBox.implicitWidth + 24
                                height: failureBox.implicitHeight + 24
                                radius: 10
                                color: Qt.rgba(pal.windowBackground.r, pal.windowBackground.g, pal.windowBackground.b, 0.85)
                                ColumnLayout {
                                    id: failureBox
                                    anchors.centerIn: parent
                                    spacing: 8
                                    PlainLabel { text: root.t("Couldn’t load this scene."); color: pal.text; Layout.alignment: Qt.AlignHCenter }
                                    Button { text: root.t("Retry"); Layout.alignment: Qt.AlignHCenter; onClicked: root.model.retryPreview() }
                                }
                            }
                        }
                    }
                    Rectangle {
                        anchors.fill: frame
                        radius: 16
                        color: "transparent"
                        border.width: 1
                        border.color: pal.separatorAt(0.4)
                    }
                }

                PlainLabel {
                    visible: root.model.showDesktopHint
                    text: root.model.glyph("info.circle") + " " + root.t("Turn off automatic arrangement of your desktop icons.")
                    font.pixelSize: 11
                    color: pal.secondaryText
                    Layout.fillWidth: true
                }

                PlainLabel {
                    objectName: "noIconsNote"
                    visible: text !== "" && root.model.sceneBlock === "scene"
                    text: root.model.noIconsNote === "" ? "" : root.model.glyph("info.circle") + " " + root.model.noIconsNote
                    font.pixelSize: 11
                    color: pal.secondaryText
                    Layout.fillWidth: true
                }

                // The previewed catalog scene's actions.
                ScenePanel {
                    objectName: "sceneActions"
                    color: pal.panelFill
        stroke: pal.panelStroke
                    visible: root.model.sceneBlock === "actions"
                    Layout.fillWidth: true
                    implicitHeight: actionsColumn.implicitHeight + 32
                    ColumnLayout {
                        id: actionsColumn
                        x: 16; y: 16
                        width: parent.width - 32
                        spacing: 9
                        PlainLabel { text: root.model.actionBundleTitle; font.pixelSize: 13; font.weight: Font.DemiBold; color: pal.text; Layout.fillWidth: true; Accessible.role: Accessible.Heading }
                        RowLayout {
                            spacing: 10
                            Layout.fillWidth: true
                            BusyIndicator { visible: root.model.actionRow === "downloading" || root.model.actionRow === "applying"; running: visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18; padding: 0 }
                            PlainLabel {
                                Layout.fillWidth: true
                                visible: text !== ""
                                color: root.model.actionRow === "downloading" || root.model.actionRow === "applying" ? pal.text : pal.secondaryText
                                text: root.model.actionRow === "restart" ? root.t("Quit and reopen Veltrane to finish updating the scene.")
                                    : root.model.actionRow === "downloading" ? root.t("Downloading Scene…")
                                    : root.model.actionRow === "applying" ? root.t("Applying…")
                                    : root.model.actionShowsFailure ? root.model.glyph("exclamationmark.triangle") + " " + root.t("Couldn’t load this scene.") : ""
                            }
                            Button {
                                objectName: "sceneAction"
                                visible: root.model.actionButton !== ""
                                text: root.model.actionButton
                                highlighted: true
                                enabled: root.model.actionEnabled
                                onClicked: root.model.runAction()
                            }
                        }
                        PlainLabel {
                            objectName: "actionFallback"
                            visible: text !== ""
                            text: root.model.actionFallback
                            color: pal.secondaryText
                            Layout.fillWidth: true
                        }
                    }
                }

                // Customize.
                PlainLabel {
                    visible: root.model.sceneBlock === "scene" && customizeRepeater.count > 0
                    text: root.t("Customize Scene")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: pal.text
                    leftPadding: 2
                    Accessible.role: Accessible.Heading
                }
                ScenePanel {
                    objectName: "customize"
                    color: pal.panelFill
        stroke: pal.panelStroke
                    visible: root.model.sceneBlock === "scene" && customizeRepeater.count > 0
                    Layout.fillWidth: true
                    implicitHeight: customizeColumn.implicitHeight + 8
                    ColumnLayout {
                        id: customizeColumn
                        x: 13; y: 4
                        width: parent.width - 26
                        spacing: 0
                        Repeater {
                            id: customizeRepeater
                            model: root.model.customize
                            delegate: ColumnLayout {
                                id: controlRow
                                required property string controlId
                                required property string title
                                required property string glyph
                                required property double lower
                                required property double upper
                                required property double step
                                required property double value
                                required property string valueText
                                required property bool last
                                spacing: 0
                                Layout.fillWidth: true
                                RowLayout {
                                    spacing: 14
                                    Layout.fillWidth: true
                                    Layout.minimumHeight: 31
                                    RowLayout {
                                        spacing: 9
                                        Layout.preferredWidth: 150
                                        Accessible.ignored: true
                                        PlainLabel { text: controlRow.glyph; color: pal.secondaryText; Layout.preferredWidth: 19; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.NoWrap }
                                        PlainLabel { text: controlRow.title; color: pal.text; Layout.fillWidth: true }
                                    }
                                    Slider {
                                        id: slider
                                        Layout.fillWidth: true
                                        from: controlRow.lower
                                        to: controlRow.upper
                                        value: controlRow.value
                                        stepSize: 0
                                        onMoved: root.model.setControlValue(controlRow.controlId, value)
                                        Accessible.name: controlRow.title
                                        Accessible.description: controlRow.valueText
                                        Accessible.onIncreaseAction: root.model.stepControl(controlRow.controlId, 1)
                                        Accessible.onDecreaseAction: root.model.stepControl(controlRow.controlId, -1)
                                        Keys.onPressed: (event) => {
                                            if (event.key === Qt.Key_Left || event.key === Qt.Key_Down) {
                                                root.model.stepControl(controlRow.controlId, -1); event.accepted = true
                                            } else if (event.key === Qt.Key_Right || event.key === Qt.Key_Up) {
                                                root.model.stepControl(controlRow.controlId, 1); event.accepted = true
                                            }
                                        }
                                    }
                                    PlainLabel {
                                        text: controlRow.valueText
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: pal.secondaryText
                                        wrapMode: Text.NoWrap
                                        horizontalAlignment: Text.AlignRight
                                        Layout.minimumWidth: 50
                                        Accessible.ignored: true
                                    }
                                }
                                Rectangle { visible: !controlRow.last; Layout.fillWidth: true; height: 1; color: pal.separator }
                            }
                        }
                    }
                }

                WarningPanel {
                    objectName: "sceneWarning"
                    visible: root.model.sceneWarning !== ""
                    message: root.model.sceneWarningText
                    buttonTitle: root.model.sceneWarningButton
                    onTriggered: root.model.runSceneWarning()
                }
                WarningPanel {
                    objectName: "settingsWarning"
                    visible: root.model.settingsWarning && root.model.sceneBlock === "scene"
                    message: root.t("Changes couldn’t be saved.")
                    buttonTitle: root.t("Retry")
                    onTriggered: root.model.saveNow()
                }
                Item { Layout.preferredHeight: 8 }
            }
        }
    }

    component WarningPanel: ScenePanel {
        id: warning
        property string message
        property string buttonTitle
        signal triggered()
        color: pal.panelFill
        stroke: pal.panelStroke
        Layout.fillWidth: true
        implicitHeight: warningRow.implicitHeight + 24
        RowLayout {
            id: warningRow
            x: 12; y: 12
            width: parent.width - 24
            spacing: 12
            PlainLabel { text: root.model.glyph("exclamationmark.triangle") + " " + warning.message; color: pal.text; Layout.fillWidth: true }
            Button { text: warning.buttonTitle; onClicked: warning.triggered() }
        }
    }
}
