<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Accessible</name>
    <message>
        <source>开代码</source>
        <translation>Open code</translation>
    </message>
    <message>
        <source>关代码</source>
        <translation>Close code</translation>
    </message>
    <message>
        <source>视频代码</source>
        <translation>Video code</translation>
    </message>
    <message>
        <source>电脑代码</source>
        <translation>Computer code</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>关机延时</source>
        <translation>Shutdown delay</translation>
    </message>
    <message>
        <source>电动幕联动</source>
        <translation>Screen linkage</translation>
    </message>
    <message>
        <source>投影机联动</source>
        <translation>Projector linkage</translation>
    </message>
    <message>
        <source>设置关机延时</source>
        <translation>Set shutdown delay</translation>
    </message>
    <message>
        <source>设置电动幕联动</source>
        <translation>Set screen linkage</translation>
    </message>
    <message>
        <source>设置投影机联动</source>
        <translation>Set projector linkage</translation>
    </message>
    <message>
        <source>通信记录内容</source>
        <translation>Traffic lines</translation>
    </message>
</context>
<context>
    <name>CodeMarks</name>
    <message>
        <source>以单独的一位数字结尾</source>
        <translation>Ends in a lone digit</translation>
    </message>
    <message>
        <source>%1 个字节：一个代码最多 %2 个字节</source>
        <translation>%1 bytes: a code holds at most %2</translation>
    </message>
    <message>
        <source>第 %1 个字符（字节 0x%2）不是十六进制数字或空格</source>
        <translation>Character %1 (byte 0x%2) is neither a hex digit nor a blank</translation>
    </message>
    <message>
        <source>第 %1 个字符“%2”不是十六进制数字或空格</source>
        <translation>Character %1, '%2', is neither a hex digit nor a blank</translation>
    </message>
    <message>
        <source>空代码：0 个字节</source>
        <translation>Empty code: 0 bytes</translation>
    </message>
    <message>
        <source>在此输入代码：十六进制字节，以空格分开，例如 7E 01</source>
        <translation>Type the code here: hex bytes with blanks between, such as 7E 01</translation>
    </message>
    <message>
        <source>%1 个字节：%2</source>
        <translation>%1 bytes: %2</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>串口未开</source>
        <translation>The serial port is not open</translation>
    </message>
    <message>
        <source>串口打开错误</source>
        <translation>The serial port could not be opened</translation>
    </message>
    <message>
        <source>数据有错，检查开代码</source>
        <translation>Invalid data: check the Open code</translation>
    </message>
    <message>
        <source>数据有错，检查关代码</source>
        <translation>Invalid data: check the Close code</translation>
    </message>
    <message>
        <source>数据有错，检查视频代码</source>
        <translation>Invalid data: check the Video code</translation>
    </message>
    <message>
        <source>数据有错，检查电脑代码</source>
        <translation>Invalid data: check the Computer code</translation>
    </message>
    <message>
        <source>下传成功</source>
        <translation>Download successful</translation>
    </message>
    <message>
        <source>设置成功</source>
        <translation>Setting accepted</translation>
    </message>
    <message>
        <source>关机延时!</source>
        <translation>Shutdown delay!</translation>
    </message>
    <message>
        <source>电动幕联动</source>
        <translation>Screen linkage</translation>
    </message>
    <message>
        <source>投影机联动</source>
        <translation>Projector linkage</translation>
    </message>
    <message>
        <source>线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线），没有控制器应答</source>
        <translation>The line returns what is sent (loopback plug, echoing converter or wrong cable); no controller answered</translation>
    </message>
</context>
<context>
    <name>NestedBoxes</name>
    <message>
        <source>线路不停地发来确认：已有 %1 个确认没有弹出提示框。关闭串口可让它停下；通信记录（Ctrl+L）中列有它们。</source>
        <translation>The line keeps sending confirmations: %1 of them opened no box. Close the port to stop them; the traffic log (Ctrl+L) lists them.</translation>
    </message>
</context>
<context>
    <name>OpenErrors</name>
    <message>
        <source>串口名称无效：请给出设备名称（ttyUSB0）、路径，或以 tcp://主机:端口 或 rfc2217://主机:端口 给出网关。</source>
        <translation>Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as tcp://HOST:PORT or rfc2217://HOST:PORT.</translation>
    </message>
    <message>
        <source>%1 的网关在打开时关闭了连接；它说：“%2”。</source>
        <translation>The gateway at %1 closed the connection during the open; it said: &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>%1 的网关在打开时关闭了连接（它的设备可能不存在，或正被另一个客户端使用）。</source>
        <translation>The gateway at %1 closed the connection during the open (its device may be missing or in use by another client).</translation>
    </message>
    <message>
        <source>（%1，%3 的 %2 个地址中的最后一个）</source>
        <translation> (%1, the last of the %2 addresses of %3)</translation>
    </message>
    <message>
        <source>（%1，%4 的 %3 个地址中及时试过的 %2 个里的最后一个）</source>
        <translation> (%1, the last of %2 of the %3 addresses of %4 tried in time)</translation>
    </message>
    <message>
        <source>没有指定串口。</source>
        <translation>No serial port was named.</translation>
    </message>
    <message>
        <source>没有这个设备：%1（路径中有一部分不是文件夹）。</source>
        <translation>No such device: %1 (a part of the path is not a folder).</translation>
    </message>
    <message>
        <source>没有这个设备：%1。</source>
        <translation>No such device: %1.</translation>
    </message>
    <message>
        <source>没有权限打开 %1。您的用户不在拥有 %3 的用户组“%2”中；请加入该组（sudo usermod -aG %4 $USER），然后注销并重新登录。</source>
        <translation>Permission denied for %1. Your user is not in the group &apos;%2&apos; that owns %3; add it (sudo usermod -aG %4 $USER) and log out and in again.</translation>
    </message>
    <message>
        <source>没有权限打开 %1。</source>
        <translation>Permission denied for %1.</translation>
    </message>
    <message>
        <source>%1 正忙：另一个程序正在使用它。</source>
        <translation>%1 is busy: it is in use by another program.</translation>
    </message>
    <message>
        <source>%1 正忙：%2 正在使用它。</source>
        <translation>%1 is busy: it is in use by %2.</translation>
    </message>
    <message>
        <source>%1 不是串口设备。</source>
        <translation>%1 is not a serial device.</translation>
    </message>
    <message>
        <source>%1 是文件夹，不是串口设备。</source>
        <translation>%1 is a folder, not a serial device.</translation>
    </message>
    <message>
        <source>%1 没有响应（输入/输出错误）。</source>
        <translation>%1 does not respond (input/output error).</translation>
    </message>
    <message>
        <source>%1 不接受线路设置（38400 波特，8 个数据位，无校验，1 个停止位）。</source>
        <translation>%1 does not accept the line settings (38400 baud, 8 data bits, no parity, one stop bit).</translation>
    </message>
    <message>
        <source>无法打开 %1：%2。</source>
        <translation>Cannot open %1: %2.</translation>
    </message>
    <message>
        <source>网关地址无效：%1（请给出 tcp://主机:端口 或 rfc2217://主机:端口，IPv6 地址放在方括号中）。</source>
        <translation>Not a valid gateway address: %1 (give tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 address in brackets).</translation>
    </message>
    <message>
        <source>没有这个主机：找不到 %2 中的主机名 %1。</source>
        <translation>No such host: the name %1 of %2 was not found.</translation>
    </message>
    <message>
        <source>%3 秒内查不到 %2 中的主机名 %1（名称服务器没有应答）。</source>
        <translation>The name %1 of %2 could not be looked up within %3 s (no answer from the name server).</translation>
    </message>
    <message>
        <source>连接 %1 被拒绝：%3 的端口 %2 上没有程序在监听。</source>
        <translation>The connection to %1 was refused: nothing listens on port %2 of %3.</translation>
    </message>
    <message>
        <source>没有到 %1（%2）的路由：网络或主机不可达。</source>
        <translation>No route to %1 (%2): the network or the host is unreachable.</translation>
    </message>
    <message>
        <source>连接 %1 超时：%2 在 %3 秒内没有应答。</source>
        <translation>The connection to %1 timed out: no answer from %2 within %3 s.</translation>
    </message>
    <message>
        <source>%1 的网关接受了连接，但在 %2 秒内没有应答 RFC 2217 协商（超时）。</source>
        <translation>The gateway at %1 accepted the connection but did not answer the RFC 2217 negotiation within %2 s (timed out).</translation>
    </message>
    <message>
        <source>%1 的网关拒绝了 COM-PORT-OPTION：它不按 RFC 2217 接受线路设置（原始端口请用 %2 打开）。</source>
        <translation>The gateway at %1 refused the COM-PORT-OPTION: it does not take line settings by RFC 2217 (a raw port is opened as %2).</translation>
    </message>
    <message>
        <source>%1 的网关拒绝了线路设置（38400 波特，8 个数据位，无校验，1 个停止位，无流控）。</source>
        <translation>The gateway at %1 refused the line settings (38400 baud, 8 data bits, no parity, one stop bit, no flow control).</translation>
    </message>
    <message>
        <source>%1 的网关关闭了连接。</source>
        <translation>The gateway at %1 closed the connection.</translation>
    </message>
    <message>
        <source>无法连接 %1：%2。</source>
        <translation>Cannot connect to %1: %2.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>文件名无法识别，请改名后再试</source>
        <translation>The file name cannot be read; rename the file and try again</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>中央控制系统</source>
        <translation>Central Control System</translation>
    </message>
    <message>
        <source>    开    </source>
        <translation>  Open  </translation>
    </message>
    <message>
        <source>    关    </source>
        <translation>  Close  </translation>
    </message>
    <message>
        <source>  视频  </source>
        <translation>  Video  </translation>
    </message>
    <message>
        <source>  电脑  </source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>   校验位    </source>
        <translation>   Parity    </translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>   波特率    </source>
        <translation>  Baud rate  </translation>
    </message>
    <message>
        <source>联动设置</source>
        <translation>Linkage</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>传送</source>
        <translation>Transmit</translation>
    </message>
    <message>
        <source>  打开串口  </source>
        <translation>Open port</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>联动设置</source>
        <translation>Linkage Settings</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>    关机延时      </source>
        <translation>  Shutdown delay  </translation>
    </message>
    <message>
        <source>1分钟</source>
        <translation>1 min</translation>
    </message>
    <message>
        <source>2分钟</source>
        <translation>2 min</translation>
    </message>
    <message>
        <source>3分钟</source>
        <translation>3 min</translation>
    </message>
    <message>
        <source>4分钟</source>
        <translation>4 min</translation>
    </message>
    <message>
        <source>5分钟</source>
        <translation>5 min</translation>
    </message>
    <message>
        <source>6分钟</source>
        <translation>6 min</translation>
    </message>
    <message>
        <source>7分钟</source>
        <translation>7 min</translation>
    </message>
    <message>
        <source>8分钟</source>
        <translation>8 min</translation>
    </message>
    <message>
        <source>9分钟</source>
        <translation>9 min</translation>
    </message>
    <message>
        <source>2 分钟</source>
        <translation>2 min</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>    电动幕联动     </source>
        <translation>  Screen linkage  </translation>
    </message>
    <message>
        <source>   投影机联动   </source>
        <translation> Projector linkage </translation>
    </message>
</context>
<context>
    <name>TrafficLog</name>
    <message>
        <source>串口已打开：%1</source>
        <translation>Port opened: %1</translation>
    </message>
    <message>
        <source>串口打开失败：%1</source>
        <translation>Port could not be opened: %1</translation>
    </message>
    <message>
        <source>锁文件：%1</source>
        <translation>Lock file: %1</translation>
    </message>
    <message>
        <source>串口已关闭：%1</source>
        <translation>Port closed: %1</translation>
    </message>
    <message>
        <source>通信记录</source>
        <translation>Traffic</translation>
    </message>
    <message>
        <source>全部复制</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>另存为文本…</source>
        <translation>Save as text…</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存通信记录</source>
        <translation>Save the traffic log</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>串口已断开：%1</source>
        <translation>Port lost: %1</translation>
    </message>
    <message>
        <source>未打开（已有 %1 个提示框打开，累计 %2 个未打开）：%3</source>
        <translation>Not opened (%1 boxes open, %2 not opened so far): %3</translation>
    </message>
    <message>
        <source>通信记录无法保存到 %1。</source>
        <translation>The traffic log could not be saved to %1.</translation>
    </message>
</context>
</TS>
