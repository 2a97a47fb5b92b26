// Reference answers for the URL differential test, from Node's WHATWG URL.
// Prints a JSON array of {input, href} where href is null when the input is
// rejected: it does not parse, or its scheme is neither http nor https.
// The input is trimmed of Unicode White_Space first, as our validator does.

const WHITE_SPACE =
  '\u0009\u000a\u000b\u000c\u000d\u0020\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004' +
  '\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000';

function trimWhiteSpace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && WHITE_SPACE.includes(text[start])) start++;
  while (end > start && WHITE_SPACE.includes(text[end - 1])) end--;
  return text.slice(start, end);
}

const fixed = [
  // empty, no scheme, other schemes
  '', ' ', 'example.com', '//example.com/', '/path', '?q', '#f', 'mailto:a@b.c', 'ftp://example.com/',
  'ws://example.com/', 'wss://example.com/', 'file:///etc/passwd', 'file://host/x', 'data:text/plain,hi',
  'javascript:alert(1)', 'about:blank', 'blob:http://a/b', 'foo://bar/baz', 'foo:bar', 'a+b.c-d://x/',
  '1http://example.com/', 'ht tp://example.com/', 'http', 'http:', 'http:/', 'http://', 'http:///',
  'https://', 'http:?', 'http:#', 'http://?', 'http://#', 'http://:80/', 'http://@/', 'http://user@/',
  'http://a:b@/', 'file://[::1]/', 'file://C:/x', 'foo://ho st/', 'foo://[::1/', 'foo://a:99999/',
  'ftp://a:70000/', 'ws://[zz]/', 'FTP://EXAMPLE.com:21/', 'fIlE:c:/x',
  // scheme and host case, default ports, empty paths
  'HTTP://EXAMPLE.COM', 'HtTpS://Example.Com:443', 'http://example.com:80', 'https://example.com:80',
  'http://example.com:443', 'http://example.com:0', 'http://example.com:00080/', 'http://example.com:65535/',
  'http://example.com:65536/', 'http://example.com:99999999999999999999/', 'http://example.com:/',
  'http://example.com:', 'http://example.com:8a/', 'http://example.com: 80/', 'http://example.com:+80/',
  'http://example.com:-1/', 'https://example.com:8443/x', 'http://example.com:080?x', 'http://ex:ample.com/',
  // white space, tabs and newlines
  '  http://example.com  ', '\thttp://example.com/\n', 'ht\ttp://exa\nmple.com/pa\rth', '\u00a0http://a/\u3000',
  '\u2003https://a.b/\u2028', '\u0000http://a/', 'http://a/\u0000', '\u001fhttp://a/\u001f', 'http://a /',
  'http://a/ b', 'http://a/b ', 'http://a/?b c', 'http://a/#b c', 'http://a\u000b/', 'http://a\u000c/',
  '\ufeffhttp://a/', 'http://a/\ufeff',
  // backslashes and slashes
  'http:\\\\example.com\\a\\b', 'http:/\\example.com/', 'http:\\/example.com/', 'http:example.com/x',
  'http:/example.com/x', 'http:////example.com///x', 'https:\\\\\\a', 'http://a\\b/c', 'http://a/b\\c/..\\d',
  // dot segments
  'http://a/b/c/./../../g', 'http://a/./b', 'http://a/../b', 'http://a/b/..', 'http://a/b/.', 'http://a/b/%2e',
  'http://a/b/%2E%2e', 'http://a/b/.%2e/c', 'http://a/b/%2e./c', 'http://a/..', 'http://a/.../b', 'http://a/..b',
  'http://a/b/../../../../c', 'http://a/.', 'http://a/%2e', 'http://a/b/..?x', 'http://a/b/.#y', 'http://a//..//b',
  // userinfo
  'http://user:pass@example.com/', 'http://user@example.com/', 'http://:pass@example.com/', 'http://user:@example.com/',
  'http://@example.com/', 'http://:@example.com/', 'http://a@b@c/', 'http://a:b:c@d/', 'http://u s:p s@h/',
  'http://ü:ö@h/', 'http://a%40b@h/', 'http://[::1]@h/', 'http://u;=x:p/@h/', 'http://u#@h/', 'http://u?@h/',
  'http://u\\@h/', 'http://us^er:pa|ss@h/', 'http://us`er:pa{ss}@h/', 'http://a@', 'http://a:b@',
  // IPv4
  'http://127.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://2130706433/', 'http://0x7f000001/',
  'http://0x7F.0.0.1/', 'http://0177.0.0.1/', 'http://0177.1/', 'http://00000000000000000000000010.0.0.1/',
  'http://0x/', 'http://0x.0x.0x.0x/', 'http://0/', 'http://00/', 'http://1.2.3.4./', 'http://1.2.3.4../',
  'http://1.2.3.4.5/', 'http://256.0.0.1/', 'http://1.256.0.1/', 'http://1.2.3.256/', 'http://1.2.65535/',
  'http://1.2.65536/', 'http://1.16777215/', 'http://1.16777216/', 'http://4294967295/', 'http://4294967296/',
  'http://0xffffffff/', 'http://0x100000000/', 'http://09/', 'http://08.1/', 'http://0x1g/', 'http://1.2.3.09/',
  'http://a.1/', 'http://1.a/', 'http://a.b.0x/', 'http://foo.0x10/', 'http://foo.09/', 'http://foo.1.2/',
  'http://1.2.3.4.example/', 'http://%31%32%37.0.0.1/', 'http://１２７.０.０.１/', 'http://0..0x300/',
  'http://999999999999999999999999/', 'http://0x7f.0x0.0x0.0x1:8080/', 'http://.1.2.3/', 'http://1..2/',
  // IPv6
  'http://[::1]/', 'http://[::]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:0:0:0:0:0]/', 'http://[1::]/',
  'http://[1:0:0:2:0:0:0:3]/', 'http://[1:0:0:2:0:0:3:4]/', 'http://[0:0:1:0:0:0:0:0]/', 'http://[::ffff:1.2.3.4]/',
  'http://[::1.2.3.4]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::1.2.3.256]/', 'http://[::01.2.3.4]/',
  'http://[FEDC:BA98:7654:3210:FEDC:BA98:7654:3210]/', 'http://[2001:DB8::1]:8080/', 'http://[2001:db8::1]:80/',
  'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7]/', 'http://[1::2::3]/',
  'http://[:1]/', 'http://[1:]/', 'http://[::1/', 'http://::1]/', 'http://[::1]x/', 'http://[12345::]/',
  'http://[0001:0002::]/', 'http://[::g]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/',
  'http://[::1%25eth0]/', 'http://[ ::1]/', 'http://[::1]:/', 'http://[::ffff:7f00:1]/', 'http://[v1.x]/',
  'http://[::1]]/', 'http://[[::1]/',
  // domains and IDNA
  'http://EXAMPLE.com/', 'http://example.com./', 'http://example..com/', 'http://.example.com/', 'http://./',
  'http://../', 'http://ex%41mple.com/', 'http://ex%2Emple.com/', 'http://ex%25mple.com/', 'http://ex%zzmple.com/',
  'http://ex%00mple.com/', 'http://ex%20mple.com/', 'http://exa mple.com/', 'http://exa<mple.com/', 'http://exa>mple/',
  'http://exa^mple/', 'http://exa|mple/', 'http://exa%mple/', 'http://exa"mple/', 'http://exa`mple/', 'http://exa{}/',
  'http://exa$mple/', 'http://exa&mple/', "http://exa'mple/", 'http://exa(m)ple/', 'http://exa*mple/',
  'http://exa+mple/', 'http://exa,mple/', 'http://exa;mple/', 'http://exa=mple/', 'http://exa_mple/',
  'http://exa~mple/', 'http://exa!mple/', 'http://exa\u007fmple/', 'http://münchen.de/', 'http://MÜNCHEN.de/',
  'http://faß.de/', 'http://βόλος.com/', 'http://ශ්‍රී.com/', 'http://نامه‌ای.com/', 'http://日本語.jp/',
  'http://例え.テスト/', 'http://xn--mnchen-3ya.de/', 'http://XN--MNCHEN-3YA.de/', 'http://xn--a.com/',
  'http://xn--/', 'http://xn--zz/', 'http://xn--ls8h/', 'http://💩.la/', 'http://a.b.c。d/', 'http://a．b/',
  'http://ａｂｃ.com/', 'http://-a.com/', 'http://a-.com/', 'http://ab--cd.com/', 'http://xn--ab--cd.com/',
  'http://\u00ad/', 'http://a\u00adb/', 'http://a\u200bb/', 'http://a\u200cb/', 'http://a\u200db/',
  'http://a\u0300/', 'http://\u0300a/', 'http://ⅷ.com/', 'http://ﬁ.com/', 'http://İ.com/',
  'http://%E2%80%8Ba/', 'http://%C3%BC.de/', 'http://%FF.de/', 'http://%ef%bc%85%ef%bc%94%ef%bc%91.com/',
  'http://a.' + 'b'.repeat(70) + '.com/', 'http://' + 'a'.repeat(300) + '/', 'http://localhost/',
  'http://LOCALHOST:3000/', 'http://a\u3002b/', 'http://\u2024/', 'http://a\ufe52b/', 'http://\ufffd/',
  'http://x\u0009y/', 'http://\u0130.com/', 'http://a.xn--b/', 'http://test.xn--p1ai/', 'http://a\u2044b/',
  // paths
  'http://a/b c/d', 'http://a/"x"', 'http://a/<x>', 'http://a/`x`', 'http://a/{x}', 'http://a/^x', 'http://a/|x',
  'http://a/%', 'http://a/%2', 'http://a/%zz', 'http://a/%41', 'http://a/ü', 'http://a/日本', 'http://a/😀',
  'http://a/\u0001', 'http://a/\u007f', 'http://a/[x]', 'http://a/;x=1', 'http://a/~user', 'http://a/!$&\'()*+,;=:@',
  'http://a/a#b#c', 'http://a/?#', 'http://a/??', 'http://a//', 'http://a///', 'http://a/b//c', 'http://a/C:/x',
  'http://a/C|/x', 'http://a/\u00a0',
  // queries
  'http://a/?a=b&c=d', 'http://a/?a b', 'http://a/?"x"', 'http://a/?<x>', "http://a/?'x'", 'http://a/?`x`',
  'http://a/?{x}', 'http://a/?^|', 'http://a/?ü', 'http://a/?%zz', 'http://a/?\u0001', 'http://a/?\u007f',
  'http://a/?a=1#b', 'http://a?x', 'http://a#x', 'http://a/?#?#', 'http://a/?\\', 'http://a/?[]',
  // fragments
  'http://a/#a b', 'http://a/#"x"', 'http://a/#<x>', 'http://a/#`x`', 'http://a/#{x}', 'http://a/#^|', 'http://a/#ü',
  'http://a/#\u0001', 'http://a/#\u007f', 'http://a/##', "http://a/#'", 'http://a/#%zz', 'http://a/#\\',
  // long and mixed
  'https://user:pa ss@ＥＸＡＭＰＬＥ.com:0443/a/./b/../c d?e f#g h', 'HTTP://[::FFFF:192.168.0.1]:08080/%7e/../x?y#z',
  'http://0x7f.1:80/a\\b?c\\d#e\\f', ' \t https://münchen.DE.:443/\u00e4/?ä#ä \n ',
];

// Combinations: every host form with every tail, under several scheme spellings.
const schemes = ['http://', 'HTTPS://', 'http:', 'https:\\\\', 'ws://'];
const hosts = [
  'example.com', 'EXAMPLE.ORG.', '127.0.0.1', '0x7f.1', '[::1]', '[1:0:0:0:0:0:0:1]', 'münchen.de', 'xn--nxasmq6b',
  'a..b', 'ex%41mple', 'bad host', '1.2.3.999', 'user:pw@h.net', 'h.net:8080', 'h.net:80', 'h.net:443',
];
const tails = ['', '/', '/a/../b', '/%2e/x', '?q=1 2', '#frag ment', '/ü?ü#ü', '\\x\\..\\y', '/a b/c"d'];

const inputs = [...fixed];
for (const s of schemes) for (const h of hosts) for (const t of tails) inputs.push(s + h + t);

const out = inputs.map((input) => {
  let href = null;
  try {
    const url = new URL(trimWhiteSpace(input));
    if (url.protocol === 'http:' || url.protocol === 'https:') href = url.href;
  } catch {
    href = null;
  }
  return { input, href };
});
process.stdout.write(JSON.stringify(out));
