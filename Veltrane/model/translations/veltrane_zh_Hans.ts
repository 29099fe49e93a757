<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Veltrane</name>
    <message>
        <source>Veltrane couldn’t prepare its private temporary folder.</source>
        <translation>Veltrane 无法准备其私有临时文件夹。</translation>
    </message>
</context>
</TS>
