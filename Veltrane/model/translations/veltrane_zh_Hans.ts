<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Veltrane</name>
    <message>
        <source>Veltrane couldn’t prepare its private temporary folder.</source>
        <translation>Veltrane 无法准备其私有临时文件夹。</translation>
    </message>
    <message>
        <source>Wallpaper unavailable</source>
        <translation>壁纸不可用</translation>
    </message>
    <message>
        <source>Selected Scene: %1</source>
        <translation>已选场景：%1</translation>
    </message>
    <message>
        <source>No scenes installed</source>
        <translation>未安装场景</translation>
    </message>
    <message>
        <source>Preview · Your desktop</source>
        <translation>预览 · 你的桌面</translation>
    </message>
    <message>
        <source>Preview · No desktop icons</source>
        <translation>预览 · 没有桌面图标</translation>
    </message>
    <message>
        <source>Example preview</source>
        <translation>示例预览</translation>
    </message>
    <message>
        <source>Set Up Your Desktop</source>
        <translation>设置你的桌面</translation>
    </message>
    <message>
        <source>Veltrane Settings</source>
        <translation>Veltrane 设置</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Quit Veltrane</source>
        <translation>退出 Veltrane</translation>
    </message>
    <message>
        <source>Browse Scenes…</source>
        <translation>浏览场景…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Pause Animation</source>
        <translation>暂停动画</translation>
    </message>
    <message>
        <source>Resume Animation</source>
        <translation>恢复动画</translation>
    </message>
    <message>
        <source>Open at Login</source>
        <translation>登录时打开</translation>
    </message>
    <message>
        <source>Retry Wallpaper</source>
        <translation>重试壁纸</translation>
    </message>
    <message>
        <source>Veltrane, app update available</source>
        <translation>Veltrane，有可用的应用更新</translation>
    </message>
    <message>
        <source>Veltrane, new scenes available</source>
        <translation>Veltrane，有新场景可用</translation>
    </message>
    <message>
        <source>Veltrane shapes your wallpaper around desktop icons.</source>
        <translation>Veltrane 让壁纸围绕桌面图标成形。</translation>
    </message>
    <message>
        <source>Veltrane uses Finder to locate your desktop icons and never accesses their names or contents. Your files remain private.</source>
        <translation>Veltrane 仅通过 Finder 定位桌面图标，从不读取它们的名称或内容。你的文件始终保持私密。</translation>
    </message>
    <message>
        <source>Allow Finder access when asked.</source>
        <translation>在系统询问时允许访问 Finder。</translation>
    </message>
    <message>
        <source>Allow Veltrane in Finder’s settings, then click Continue.</source>
        <translation>请在 Finder 的设置中允许 Veltrane，然后点按“继续”。</translation>
    </message>
    <message>
        <source>Finder isn’t ready yet. Click Continue to try again.</source>
        <translation>Finder 尚未就绪。点按“继续”重试。</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Beach wallpaper forming islands around sample desktop icons</source>
        <translation>海滩壁纸在示例桌面图标周围形成小岛</translation>
    </message>
    <message>
        <source>Veltrane %1 is available</source>
        <translation>Veltrane %1 现已推出</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>菜单</translation>
    </message>
    <message>
        <source>Veltrane Menu</source>
        <translation>Veltrane 菜单</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Beach</source>
        <translation>海滩</translation>
    </message>
    <message>
        <source>Forest</source>
        <translation>森林</translation>
    </message>
    <message>
        <source>Kingdom</source>
        <translation>王国</translation>
    </message>
    <message>
        <source>Zen Garden</source>
        <translation>禅意花园</translation>
    </message>
    <message>
        <source>A different version of this scene is available. Select it again to download it.</source>
        <translation>此场景有不同的版本可用。请再次选择它以下载。</translation>
    </message>
    <message>
        <source>This scene download changed. Select it again to try the latest version.</source>
        <translation>此场景的下载已更改。请再次选择它以尝试最新版本。</translation>
    </message>
    <message>
        <source>Couldn’t download this scene. Check your connection and try again.</source>
        <translation>无法下载此场景。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Some scenes couldn’t be downloaded. Select a scene to try again.</source>
        <translation>部分场景无法下载。请选择一个场景重试。</translation>
    </message>
</context>
</TS>
