<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>ERROR: %1 need more params</source>
        <translation>错误：%1 需要更多参数</translation>
    </message>
    <message>
        <source>WARNING: more params to %1</source>
        <translation>警告：%1 的参数过多</translation>
    </message>
    <message>
        <source>ERROR: Invalid param to %1</source>
        <translation>错误：%1 的参数无效</translation>
    </message>
</context>
<context>
    <name>ZR_Console</name>
    <message>
        <source>ERROR: The program file(%1) is damaged or has been modified, please reinstall the program</source>
        <translation>错误：程序文件(%1)已损坏或被修改，请重新安装程序</translation>
    </message>
    <message>
        <source>A new version of the program already exists in the program directory,
please use it(%1)</source>
        <translation>程序目录中已存在新版本的程序，
请使用它(%1)</translation>
    </message>
    <message>
        <source>A new version of the program has been downloaded successfully,
please use it(%1)</source>
        <translation>新版本的程序已下载成功，
请使用它(%1)</translation>
    </message>
</context>
<context>
    <name>ZR_File</name>
    <message>
        <source>ERROR: Failed to read data from file(%1), file size=%2, length of data=%3</source>
        <translation>错误：从文件(%1)读取数据失败，文件大小=%2，数据长度=%3</translation>
    </message>
    <message>
        <source>ERROR: Failed to write data to file(%1), bytes of written=%2, length of data=%3</source>
        <translation>错误：向文件(%1)写入数据失败，已写入字节数=%2，数据长度=%3</translation>
    </message>
    <message>
        <source>ERROR: Failed to read file data, error=%1</source>
        <translation>错误：读取文件数据失败，错误=%1</translation>
    </message>
    <message>
        <source>ERROR: Failed to write data to file, error=%1</source>
        <translation>错误：向文件写入数据失败，错误=%1</translation>
    </message>
    <message>
        <source>ERROR: Failed to resize file size, error=%1</source>
        <translation>错误：调整文件大小失败，错误=%1</translation>
    </message>
    <message>
        <source>ERROR: File(%1) is already open</source>
        <translation>错误：文件(%1)已经打开</translation>
    </message>
    <message>
        <source>ERROR: Invalid open flags=%1</source>
        <translation>错误：无效的打开方式=%1</translation>
    </message>
    <message>
        <source>ERROR: Invalid share flags=%1</source>
        <translation>错误：无效的共享方式=%1</translation>
    </message>
    <message>
        <source>ERROR: Failed to open file(%1), error=%2</source>
        <translation>错误：打开文件(%1)失败，错误=%2</translation>
    </message>
    <message>
        <source>ERROR: No file handle to share</source>
        <translation>错误：没有可共享的文件句柄</translation>
    </message>
    <message>
        <source>ERROR: Failed to seek file, error=%1</source>
        <translation>错误：文件定位失败，错误=%1</translation>
    </message>
</context>
<context>
    <name>ZR_hubClient</name>
    <message>
        <source>ERROR: No more memory</source>
        <translation>错误：内存不足</translation>
    </message>
    <message>
        <source>ERROR: Failed to connect to server, please use the latest tool</source>
        <translation>错误：连接服务器失败，请使用最新版本的工具</translation>
    </message>
    <message>
        <source>ERROR: Failed to connect to server, please check if the network is available</source>
        <translation>错误：连接服务器失败，请检查网络是否可用</translation>
    </message>
    <message>
        <source>ERROR: No time reply</source>
        <translation>错误：服务器没有返回时间</translation>
    </message>
    <message>
        <source>ERROR: No file on server</source>
        <translation>错误：服务器上没有文件</translation>
    </message>
    <message>
        <source>ERROR: Unknow error</source>
        <translation>错误：未知错误</translation>
    </message>
</context>
<context>
    <name>ZR_hubFileClient</name>
    <message>
        <source>It is downloading...</source>
        <translation>正在下载...</translation>
    </message>
    <message>
        <source>Download the burner firmware successfully</source>
        <translation>烧录固件下载成功</translation>
    </message>
    <message>
        <source>ERROR: Failed to download the burner firmware, please try again</source>
        <translation>错误：烧录固件下载失败，请重试</translation>
    </message>
</context>
<context>
    <name>zr_fw</name>
    <message>
        <source>ERROR: Failed to create file( %1 ), error code=%2, error string=%3</source>
        <translation>错误：创建文件( %1 )失败，错误代码=%2，错误信息=%3</translation>
    </message>
    <message>
        <source>ERROR: Failed to write file( %1 ), write bytes(%2)!=data bytes(%3)</source>
        <translation>错误：写入文件( %1 )失败，写入字节数(%2)!=数据字节数(%3)</translation>
    </message>
    <message>
        <source>ERROR: No valid tail record: the image has %1 bytes, fewer than %2</source>
        <translation>错误：没有有效的尾部记录：镜像只有%1字节，少于%2字节</translation>
    </message>
    <message>
        <source>ERROR: No valid tail record: no tail marker found at the end of the image</source>
        <translation>错误：没有有效的尾部记录：镜像末尾没有找到尾部标记</translation>
    </message>
    <message>
        <source>ERROR: No valid tail record: the key CRC of the tail record does not match</source>
        <translation>错误：没有有效的尾部记录：尾部记录的密钥CRC校验不匹配</translation>
    </message>
    <message>
        <source>ERROR: No valid tail record: magic &quot;%1&quot; is not accepted</source>
        <translation>错误：没有有效的尾部记录：不接受的魔数“%1”</translation>
    </message>
    <message>
        <source>ERROR: Cannot read the image: %1</source>
        <translation>错误：无法读取映像：%1</translation>
    </message>
    <message>
        <source>ERROR: Header CRC mismatch: stored 0x%1, computed 0x%2</source>
        <translation>错误：文件头CRC校验不匹配：存储值0x%1，计算值0x%2</translation>
    </message>
    <message>
        <source>ERROR: Header image size differs from the file size: header %1 bytes, file %2 bytes</source>
        <translation>错误：文件头中的镜像大小与文件大小不一致：文件头%1字节，文件%2字节</translation>
    </message>
    <message>
        <source>ERROR: File-head table reaches past the end: %1 file heads end at byte %2, the image has %3 bytes</source>
        <translation>错误：文件头表超出了镜像末尾：%1个文件头结束于第%2字节，镜像只有%3字节</translation>
    </message>
    <message>
        <source>ERROR: File-head table CRC mismatch: stored 0x%1, computed 0x%2</source>
        <translation>错误：文件头表CRC校验不匹配：存储值0x%1，计算值0x%2</translation>
    </message>
    <message>
        <source>ERROR: File head %1 (type %2, %3) points outside the image: offset %4, stored size %5, size %6, image %7 bytes</source>
        <translation>错误：文件头%1（类型%2，%3）指向镜像之外：偏移%4，存储大小%5，大小%6，镜像%7字节</translation>
    </message>
    <message>
        <source>ERROR: Data CRC of file head %1 (type %2, %3) does not match: stored 0x%4, computed 0x%5</source>
        <translation>错误：文件头%1（类型%2，%3）的数据CRC校验不匹配：存储值0x%4，计算值0x%5</translation>
    </message>
    <message>
        <source>ERROR: Scrambled run of file head %1 (type %2, %3) leaves its data: run at %4, %5 bytes, stored size %6</source>
        <translation>错误：文件头%1（类型%2，%3）的加扰区域超出了其数据：起始%4，长度%5字节，存储大小%6</translation>
    </message>
    <message>
        <source>ERROR: Image version %1 is newer than supported</source>
        <translation>错误：镜像版本%1高于支持的版本</translation>
    </message>
    <message>
        <source>ERROR: Package too large: %1 bytes in %2 file heads, the format holds at most %3 bytes in %4 file heads</source>
        <translation>错误：固件包过大：%2个文件头共%1字节，该格式最多容纳%4个文件头共%3字节</translation>
    </message>
    <message>
        <source>ERROR: Not enough memory for a package of %1 bytes</source>
        <translation>错误：内存不足，无法容纳%1字节的固件包</translation>
    </message>
    <message>
        <source>ERROR: Package too small: %1 bytes, a valid image has at least %2 bytes</source>
        <translation>错误：固件包过小：%1字节，有效镜像至少%2字节</translation>
    </message>
    <message>
        <source>ERROR: Not enough memory for an item of %1 bytes</source>
        <translation>错误：内存不足，无法容纳%1字节的文件项</translation>
    </message>
</context>
<context>
    <name>ZR_Infuse</name>
    <message>
        <source>%1 - add a file to an FW image
</source>
        <translation>%1 - FW文件信息增加工具
</translation>
    </message>
    <message>
        <source>Usage:
</source>
        <translation>使用方法：
</translation>
    </message>
    <message>
        <source>	 -fw    the FW file to add the file to
</source>
        <translation>	 -fw    指定要添加信息的FW文件
</translation>
    </message>
    <message>
        <source>	 -out   output file
</source>
        <translation>	 -out   输出文件
</translation>
    </message>
    <message>
        <source>	 -noenc do not scramble the added file
</source>
        <translation>	 -noenc 新增的文件不加密
</translation>
    </message>
    <message>
        <source>	 -add   file to add to the FW file
</source>
        <translation>	 -add   要添加到FW里面的文件
</translation>
    </message>
    <message>
        <source>	 -type  type of the added file
</source>
        <translation>	 -type  添加的文件类型
</translation>
    </message>
    <message>
        <source>	        100 to 254, or 50 (reserved area) or 52; default 251
</source>
        <translation>	        100到254，或50（预留区）、52；默认251
</translation>
    </message>
    <message>
        <source>	 -name  name of the item in the FW file, at most 16 characters;
	        default: the file name of -add
</source>
        <translation>	 -name  在FW文件中的名字，最多16个字符；
	        默认为-add文件的文件名
</translation>
    </message>
    <message>
        <source>	 -overwrite    replace the item of the same type and name (types 100 and 52)
</source>
        <translation>	 -overwrite    替换类型和名字相同的文件（仅类型100和52）
</translation>
    </message>
    <message>
        <source>	 -reserve_addr address of the reserved area, not 0 (type 50 only, required there)
</source>
        <translation>	 -reserve_addr 预留区地址，不能为0（仅用于类型50，且必须指定）
</translation>
    </message>
    <message>
        <source>	 -reserve_size size of the reserved area, not 0 (type 50 only, required there)
</source>
        <translation>	 -reserve_size 预留区大小，不能为0（仅用于类型50，且必须指定）
</translation>
    </message>
    <message>
        <source>	 -reserve_name name of the reserved area, at most 12 bytes (type 50 only, required there)
</source>
        <translation>	 -reserve_name 预留区名字，最多12个字节（仅用于类型50，且必须指定）
</translation>
    </message>
    <message>
        <source>	 --help        show this help; --version: show the version
</source>
        <translation>	 --help        显示本帮助；--version：显示版本
</translation>
    </message>
    <message>
        <source>	 -fw, -out and -add are required. Numbers are decimal, 0x hexadecimal or 0 octal,
	 with K (x1024) or M (x1048576). A container file is unwrapped and its version
	 information stored as item v_&lt;name&gt; of type 56.
</source>
        <translation>	 -fw、-out和-add必须指定。数字可为十进制、0x开头的十六进制或0开头的八进制，
	 可带K（×1024）或M（×1048576）。带版本信息的封装文件会被解开，
	 其版本信息存为类型56的文件v_&lt;名字&gt;。
</translation>
    </message>
    <message>
        <source>Exit codes (exit status = code modulo 256):
</source>
        <translation>退出码（进程退出状态 = 退出码对256取模）：
</translation>
    </message>
    <message>
        <source>	   0 (0)    success
</source>
        <translation>	   0 (0)    成功
</translation>
    </message>
    <message>
        <source>	  -1 (255)  usage shown; option value empty or 0; -add or -fw file missing; -add file empty;
	            type out of range; name too long; not a valid FW file, or newer than supported
</source>
        <translation>	  -1 (255)  显示用法；参数值为空或为0；-add或-fw文件不存在；-add文件为空；
	            文件类型超出范围；名字过长；FW文件格式错误或比工具新
</translation>
    </message>
    <message>
        <source>	 -19 (237)  a required option is absent; the item to replace does not exist
</source>
        <translation>	 -19 (237)  缺少必需的参数；要替换的文件不存在
</translation>
    </message>
    <message>
        <source>	 -20 (236)  an option without a value, or a number that is not a number
</source>
        <translation>	 -20 (236)  参数没有值，或数字参数的值不是数字
</translation>
    </message>
    <message>
        <source>	 -23 (233)  an option given with more than one value
</source>
        <translation>	 -23 (233)  参数有多个值
</translation>
    </message>
    <message>
        <source>	 -32 (224)  an item with the same type and name already exists
</source>
        <translation>	 -32 (224)  FW文件中已经存在类型和名字相同的文件
</translation>
    </message>
    <message>
        <source>	  -4 (252)  the output could not be written completely (the old file is kept)
</source>
        <translation>	  -4 (252)  输出文件未能完整写入（原文件保持不变）
</translation>
    </message>
    <message>
        <source>	 -99 (157)  the program file failed its integrity check; nothing was run
</source>
        <translation>	 -99 (157)  程序文件完整性检查失败，命令未执行
</translation>
    </message>
    <message>
        <source>	  &gt;0        the output file could not be created (file error number)
</source>
        <translation>	  &gt;0        无法创建输出文件（文件错误号）
</translation>
    </message>
</context>
</TS>
