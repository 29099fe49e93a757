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
