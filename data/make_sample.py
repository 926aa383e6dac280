#!/usr/bin/env python3
"""Writes sample.euc-jis-2004.txt: original Japanese text in EUC-JIS-2004.

The text below (a travel diary, recipes with a shop receipt, notes on rare
kanji and on kana with the semi-voiced mark) is encoded with Python's
euc_jis_2004 codec. The script then checks that the file decodes back to the
same text, that it holds every character class the converter distinguishes,
that it has no C1 control bytes and no illegal bytes, and that it avoids the
few cells in which the system iconv and our tables disagree, so the system
iconv can serve as an oracle for it. When the iconv program is present, the
file is also decoded with it and compared.

Usage: make_sample.py [output path]   (default: beside this script)
"""

import os
import shutil
import subprocess
import sys

TEXT = """\
# 北の町を歩いた一週間　旅の覚え書き

## 一日目　出発

朝六時に目が覚めた。窓の外はまだ薄暗く、雨の音がしている。
荷物は前の晩にまとめておいたので、顔を洗ってすぐに家を出た。
駅までは歩いて十五分。傘をさしても、靴の先が少し濡れた。
始発の電車は思ったより混んでいて、座れたのは三つ目の駅からだった。
乗り換えの駅で、おにぎりを二つとお茶を買う。
鮭と梅。どちらも定番だけれど、旅の朝にはこれがいちばん落ち着く。
新幹線の窓側の席に座り、ノートを開いてこの日記を書き始めた。
外の景色は、田んぼ、住宅地、川、また田んぼ、と繰り返す。
トンネルを抜けるたびに、空の色が少しずつ明るくなっていった。
昼過ぎ、目的の町に着いた。駅前は静かで、バスが一台止まっているだけ。
観光案内所で地図をもらい、宿までの道を教えてもらった。
「坂をまっすぐ上って、郵便局の角を左ですよ。」と係の人。
宿は古い木造の二階建てで、玄関に大きな水がめが置いてある。
部屋は六畳、窓から港が見える。荷物を置いて、しばらく畳に寝ころんだ。
夕方、港まで散歩した。漁船が並び、カモメが何羽も鳴いている。
魚市場はもう閉まっていたが、裏の食堂がまだ開いていた。
焼き魚定食を頼む。今日の魚は𩸽（ほっけ）だという。
大きな開きが皿からはみ出していて、思わず笑ってしまった。
宿に戻って風呂に入り、十時には布団に入った。

## 二日目　朝市と古い町並み

五時半に起きて朝市へ。まだ暗いのに、通りはもう人でいっぱいだった。
ホタテ、イカ、ウニ、カニ。氷の上に並んだ貝が、電灯の光で光っている。
おばあさんが「食べてみな」と、焼いたホタテを一つくれた。
醤油が少し焦げた香りがして、甘くて、とてもおいしい。
お礼に干物を三枚買った。家への土産にする。
朝食のあとは、町の北側にある古い町並みを歩いた。
白い壁の蔵が続き、屋根の瓦は黒く光っている。
酒蔵の前で、杉玉が軒から下がっていた。新しい酒ができた合図らしい。
中に入ると、樽の並ぶ暗い土間に、ひんやりした空気が満ちていた。
試飲を少しだけ。辛口と甘口、二種類。辛口のほうが好みだった。
昼は蕎麦屋に入った。ざる蕎麦と、野菜の天ぷらを注文。
店主が「この辺りの水は軟らかいから、蕎麦がうまいんだ」と話してくれた。
午後は郷土資料館へ。入館料は300円。
昔の漁の道具、網を編む針、木の浮き、手書きの帳面が展示されていた。
帳面の字は崩してあって、ほとんど読めない。
係の人によると、明治の頃の問屋の記録だそうだ。
帰り道、小さな神社の石段を上った。
境内には誰もいなくて、風で木の葉がさらさら鳴っていた。
お賽銭を入れて、旅の無事を祈る。
夜は宿の主人と少し話をした。この宿は祖父の代から続いているという。
「冬は雪で道が埋まるから、客はほとんど来ないよ。」と笑っていた。

## 三日目　山のほうへ

今日はバスで山の温泉まで行く。バスは一日に四本しかない。
9:40発のバスに乗る。乗客は私と、年配の夫婦の三人だけ。
道はだんだん細くなり、窓の外は杉の林ばかりになった。
途中、運転手さんが「右に滝が見えますよ」と教えてくれた。
木々の間から白い水の筋が見えた。高さは三十メートルほどだろうか。
終点で降りると、空気が冷たい。町より五度は低い気がする。
温泉は川沿いにあり、湯は少し白く濁っていた。
露天風呂に入ると、川の音と鳥の声しか聞こえない。
隣の湯船で、近所の人らしいおじいさんが歌を口ずさんでいた。
上がってから、休憩所で牛乳を一本飲んだ。
帰りのバスまで時間があったので、川沿いの遊歩道を歩く。
岩の上にカワガラスが止まって、ひょいと水に潜った。
足元にはフキノトウが顔を出していた。春が近いらしい。
15:10のバスで町へ戻る。帰りは眠ってしまい、気づけば駅前だった。
夕食は駅前の居酒屋。カウンターの端に座る。
お通しは小鉢に入った煮豆。続いて、刺身の盛り合わせ。
隣の席の人が、地元の祭りの話をしてくれた。
「夏に来たら、山車が町じゅうを回るんだ。ぜひ見においで。」
その話を聞きながら、来年の夏の予定を頭の中で考えていた。

## 四日目　雨の日の過ごし方

朝から強い雨。出かけるのはやめて、宿で本を読むことにした。
持ってきた文庫本は二冊。一冊は短編集、もう一冊は紀行文。
短編集の三つ目の話が良かった。
古い時計屋を継いだ青年が、壊れた時計を一つずつ直していく話。
最後の場面で、止まっていた柱時計が鳴り出すところで少し泣いた。
昼に雨が小降りになったので、傘をさして近くの喫茶店へ。
店内にはレコードが流れていて、壁一面に古い映画のポスター。
コーヒーとホットケーキを頼む。ホットケーキは厚くてふわふわ。
バターとメープルシロップがたっぷりかかっていた。
マスターはこの店を四十年続けているそうだ。
「雨の日のほうが、お客さんはゆっくりしていくね。」
窓の外を見ながら、手紙を二通書いた。一通は母に、一通は友人に。
郵便局で切手を買い、ポストに入れた。
夕方、雨が上がり、西の空が赤く染まった。
港の灯台に灯がともるのを、宿の窓から眺めていた。

## 五日目　島へ渡る

朝一番のフェリーで、沖の小さな島へ渡った。
乗船券は往復で1,800円。船はゆっくり揺れながら進む。
甲板に出ると、風が強くて帽子が飛びそうになった。
四十分ほどで島に着く。港には猫が五、六匹寝そべっていた。
島の周囲は歩いて二時間ほど。時計回りに歩き始める。
海岸には丸い石がごろごろしていて、波が来るたびにカラカラと鳴る。
灯台の下で、お弁当を広げた。宿の人が作ってくれたおにぎりと卵焼き。
島の小学校は、今は子どもが三人しかいないという。
校庭の桜の木には、もう小さなつぼみがついていた。
帰りの船を待つ間、港の売店でアイスクリームを買った。
売店のおばさんは、島で生まれて島で育ったそうだ。
「若い人はみんな町へ出ていくけど、私はここがいちばん。」
夕方のフェリーで町へ戻った。海に沈む夕日がとてもきれいだった。

## 六日目　市場と手仕事

午前中は、町の商店街をゆっくり見て回った。
古い金物屋、乾物屋、和菓子屋、文房具屋。どの店も間口が狭く、奥に長い。
金物屋で、小さな鉄のおろし金を買った。職人の手打ちだという。
和菓子屋では、草餅と豆大福を一つずつ。
午後は、町外れの工房で、木の器を作る体験をした。
ろくろを回しながら、刃物で少しずつ削っていく。
先生は「力を入れすぎないこと。木が教えてくれるから。」と言った。
二時間かけて、小さなお椀が一つできた。形は少しいびつだけれど、気に入っている。
漆を塗って仕上げるので、完成品は一か月後に送ってもらう。
夜は、宿の主人が夕食に鍋を用意してくれた。
タラと白菜、豆腐、ネギ。最後は雑炊にして、一滴も残さず食べた。

## 七日目　帰り道

最後の朝。早起きして、もう一度港を歩いた。
漁から戻った船が、次々に岸に着いている。
宿の主人と奥さんに見送られて、駅へ向かう。
「また来てください。今度は夏に。」
電車の窓から、町がだんだん小さくなっていくのを見ていた。
一週間で使ったお金は、交通費と宿代を合わせて、だいたい六万円。
ノートは半分以上埋まった。写真は三百枚ほど撮った。
家に着いたのは夜の八時。干物を焼いて、ひとりで旅の終わりを祝った。

## 番外　帰ってからのこと

帰ってから三日たっても、まだ波の音が耳に残っている気がする。
干物は母と半分ずつ分けた。母は「塩かげんがちょうどいい」と喜んでいた。
写真を整理して、気に入ったものを十枚ほど印刷した。
いちばんよく撮れたのは、朝市のおばあさんの手元の写真。
ホタテを焼く網の上に、湯気がふわりと立っている。
友人から返事の手紙が届いた。来年の夏は一緒に行きたいという。
宿の主人にも礼状を書いた。写真を二枚同封する。
一か月後、工房からお椀が届いた。漆の色は深い赤で、手に持つと軽い。
さっそく味噌汁をよそってみた。いびつな形が、かえって手になじむ。

# 台所の覚え書き

## 鶏肉と大根の煮物（四人分）

材料：
- 鶏もも肉　1枚（約300g）
- 大根　1/2本
- しょうが　1かけ
- だし　400ml
- しょうゆ　大さじ3
- みりん　大さじ3
- 砂糖　大さじ1
作り方：
1. 大根は皮をむいて、2cmの厚さの半月切りにする。
2. 鍋に大根とかぶるくらいの水を入れ、竹串が通るまで下ゆでする。
3. 鶏肉はひと口大に切る。しょうがは薄切りにする。
4. 別の鍋で鶏肉を皮目から焼き、焼き色がついたら返す。
5. だし、しょうが、大根を加え、煮立ったらアクを取る。
6. 調味料を入れ、落としぶたをして弱火で20分煮る。
7. 火を止めて、そのまま冷ます。冷める間に味がしみる。
メモ：次の日のほうがおいしい。大根は米のとぎ汁でゆでてもよい。

## ほうれん草のごま和え

1. ほうれん草は根元をよく洗い、塩を入れた湯でさっとゆでる。
2. 冷水にとって絞り、4cmの長さに切る。
3. すりごま大さじ2、しょうゆ小さじ2、砂糖小さじ1を混ぜる。
4. 食べる直前に和える。早く和えると水が出てしまう。

## 買い物のレシート（書き写し）

スーパー　ミドリヤ　駅前店
2024年3月9日　17:42
ﾀﾞｲｺﾝ　　　　　　　158
ﾄﾘﾓﾓﾆｸ　　　　　　428
ｼｮｳｶﾞ　　　　　　　98
ﾎｳﾚﾝｿｳ　　　　　　178
ｽﾘｺﾞﾏ　　　　　　　135
ﾄｳﾌ　ｷﾇ　　　　　　68
ﾊﾟﾝ　ｼｮｸﾊﾟﾝ　6ﾏｲ　148
ｷﾞｭｳﾆｭｳ　1L　　　　215
ﾚｼﾞﾌﾞｸﾛ　　　　　　3
小計　　　　　　1,431
合計（税込）　　1,545
お預かり　　　　2,000
お釣り　　　　　　455
ﾎﾟｲﾝﾄ　15ﾎﾟｲﾝﾄ　ｶﾞ　ﾂｷﾏｼﾀ
ｱﾘｶﾞﾄｳ ｺﾞｻﾞｲﾏｼﾀ｡ ﾏﾀﾉ ｺﾞﾗｲﾃﾝｦ ｵﾏﾁｼﾃｵﾘﾏｽ｡
メモ：レシートの品名は半角カタカナ。古いレジの名残だろうか。

## パンケーキ（二枚分）

- 小麦粉 100g、ベーキングパウダー 小さじ1
- 卵 1個、牛乳 80ml、砂糖 大さじ1、バター 10g
1. 粉類をふるって、ボウルに入れる。
2. 卵と牛乳を混ぜて、粉に少しずつ加える。混ぜすぎないこと。
3. フライパンを熱し、ぬれ布巾の上で一度冷ましてから生地を流す。
4. 表面に穴がぷつぷつ出てきたら返す。裏は1分ほど。
あの喫茶店の厚さには、まだ届かない。次は生地をもう少し固めにしてみる。

## 干物の焼き方

1. 魚焼きグリルをよく温めておく。冷たいまま焼くと身がくっつく。
2. 開いた干物は、身のほうから焼く。中火で5分ほど。
3. 返して皮目を3分。皮がぷくっとふくらんだら焼き上がり。
4. 大根おろしと、すだちを添える。しょうゆは少しだけ。
メモ：焼きすぎると身が固くなる。脂の多い魚は、もう少し短くてよい。

## 旅の持ち物（次回のために）

- 折りたたみ傘、厚手の靴下を二足多めに
- 小さな懐中電灯（朝市は暗いうちに始まる）
- 現金を少し。島の売店ではカードが使えなかった
- 充電器とケーブル、USB-Cのもの
- ノートとペン二本、予備のインク
- 保冷バッグ（干物や魚介を持ち帰るなら必須）
- 酔い止めの薬（フェリーは思ったより揺れる）

# 珍しい漢字のメモ

辞書を引いていて見つけた字を、部首ごとに書きとめておく。
読みや意味がはっきりしない字もあるので、あとで調べ直すこと。

## 人べん・口へん

丂　丏　丒　丩　乑　亝　仃　仈　仐　仚
伀　伖　佔　佘　佷　佸　佺　侂　侅　侒
俅　俋　俏　俒　倀　倐　倓　倜　偂　偆
唼　啁　啇　啊　啠　啡　啤　喂　喈　喑
メモ：「丂」は、字典の最初のほうに出てくる、画数の少ない字。

## 木へん・氵（さんずい）

杌　杍　杔　杝　杴　杶　枒　栐　枰　枲
柃　柈　柒　柙　柛　柰　梂　梐　梖　梘
汍　汛　汭　沄　沔　沕　泂　泐　泖　泚
淂　淈　淎　淏　淐　淟　渶　渞　渢　渧
メモ：木へんとさんずいの字は、とにかく数が多い。

## 魚へん・鳥

鮦　鮬　鮱　鮲　鮸　鮾　鯇　鯳　鯘　鯝
鰖　鰘　鰙　鰚　鰝　鰢　鱅　鱜　鱉　鱊
鳦　鳲　鴋　鴂　鴑　鴗　鴘　鵂　鵊　鵟
鶄　鶍　鶙　鶡　鷃　鷇　鷉　鷖　鷚　鷟
メモ：魚の名前の字は、港町の食堂の壁の品書きで見かけることがある。
「𩸽」はほっけ。一日目に食べた魚の字で、辞書ではなかなか見つからない。
「鵂」はミミズクの仲間を指す字らしい。

## 金へん・その他

鈁　鈊　鈖　鈗　鉂　鉇　鉊　鉎　鉑　鉖
鋀　鋆　鋎　鋐　鋗　鋙　鋥　鋧　錑　錂
靪　鞖　鞚　鞞　鞢　頄　頍　頎　頔　頖
騱　騶　驄　驌　驘　骯　骷　骹　髆　髐

## 字体のちがい

「𠮟る」の「𠮟」は、「叱」とよく似ているが、右側の形が少しちがう。
子どもを𠮟る声が、となりの家から聞こえてきた。
「𠀋」は「丈」に点を一つ加えたような形の字。
「噓」と「嘘」、「俠」と「侠」、「鷗」と「鴎」も、よく似た組み合わせ。
新聞では右の形、古い本では左の形を見ることが多い。

# 発音の覚え書き

## 鼻濁音

歌の先生は、語中の「が行」を鼻にかけて発音するように言う。
辞書によっては、その音を半濁点つきのかなで書き分けている。
か゚　き゚　く゚　け゚　こ゚
カ゚　キ゚　ク゚　ケ゚　コ゚
たとえば「かがみ」は「か か゚ み」、「はぎ」は「は き゚」と書かれる。
「ながい」を「なか゚い」と発音すると、音がやわらかく聞こえる。
地方によっては、鼻濁音をほとんど使わない人も多い。

## 小書きのカタカナ

アイヌ語をカタカナで書くときには、小さく書くカタカナを使う。
ㇰ　ㇱ　ㇲ　ㇳ　ㇴ　ㇵ　ㇶ　ㇷ　ㇸ　ㇹ　ㇺ　ㇻ　ㇼ　ㇽ　ㇾ　ㇿ
このうち「ㇷ」には半濁点をつけた「ㇷ゚」という形もある。
資料館の解説板で、この字が使われているのを見た。

# 時刻表と連絡先（手帳から）

Bus No.3  Station -> Onsen   06:50  09:40  13:20  16:05
Bus No.3  Onsen -> Station   08:10  11:00  15:10  17:30
Ferry     Port -> Island     07:30  10:30  14:00
Ferry     Island -> Port     09:00  12:30  16:30
Museum    open 9:00-16:30, closed on Mondays (tel. 0123-45-6789)
Inn       check-in 15:00 / check-out 10:00, wifi password: umi-no-yado
Train     Ltd. Exp. "Kita 12" dep. 08:02 arr. 12:47, car 5, seat 7A
覚えておくこと：島のフェリーは、風が強い日は欠航になる。
バスの運賃は整理券方式。前から降りて、運転席の横の箱に入れる。
宿の電話は20時まで。それ以降はメールで連絡する（inn@example.jp）。

# あとがき

この町を選んだのは、ほとんど偶然だった。
本屋でたまたま手に取った写真集に、この港の写真が載っていたからだ。
行ってみると、写真よりもずっと静かで、ずっと寒かった。
それでも、また行きたいと思える町だった。
次は夏に。山車の祭りを見に、もう一度あの坂を上りたい。
"""

# The cell whose mapping differs between the system iconv and our tables
# (1-1-29: U+2015 here, U+2014 there).
AVOIDED_CELLS = {bytes.fromhex("a1bd")}

SIZE_LIMIT = 40 * 1024


def split_characters(data):
    """Splits an EUC-JIS-2004 byte string into its characters."""
    i = 0
    while i < len(data):
        lead = data[i]
        if lead < 0x80:
            width = 1
        elif lead == 0x8E:
            width = 2
        elif lead == 0x8F:
            width = 3
        elif 0xA1 <= lead <= 0xFE:
            width = 2
        else:
            raise AssertionError(f"byte {lead:02X} at offset {i} starts no character")
        char = data[i : i + width]
        if len(char) != width:
            raise AssertionError(f"character cut off at offset {i}")
        for trail in char[1:]:
            limit = 0xDF if lead == 0x8E else 0xFE
            if not 0xA1 <= trail <= limit:
                raise AssertionError(f"bad trail byte {trail:02X} at offset {i}")
        yield char
        i += width


def check(data):
    assert data.decode("euc_jis_2004") == TEXT, "the file does not round-trip"
    assert len(data) <= SIZE_LIMIT, f"{len(data)} bytes, more than {SIZE_LIMIT}"
    lines = TEXT.count("\n")
    assert lines >= 250, f"only {lines} lines"

    chars = list(split_characters(data))
    classes = {
        "ASCII": 0,
        "hiragana": 0,
        "katakana": 0,
        "kanji, plane 1": 0,
        "full-width punctuation": 0,
        "half-width katakana (8E xx)": 0,
        "plane 2, BMP (8F xx xx)": 0,
        "plane 2, above U+FFFF": 0,
        "plane 1, above U+FFFF": 0,
        "pair characters": 0,
    }
    for char in chars:
        assert char not in AVOIDED_CELLS, f"cell {char.hex()} is to be avoided"
        text = char.decode("euc_jis_2004")
        lead = char[0]
        if lead < 0x80:
            classes["ASCII"] += 1
        elif lead == 0x8E:
            classes["half-width katakana (8E xx)"] += 1
        elif lead == 0x8F:
            big = ord(text) > 0xFFFF
            classes["plane 2, above U+FFFF" if big else "plane 2, BMP (8F xx xx)"] += 1
        elif len(text) == 2:
            classes["pair characters"] += 1
        elif ord(text) > 0xFFFF:
            classes["plane 1, above U+FFFF"] += 1
        elif 0x3041 <= ord(text) <= 0x309F:
            classes["hiragana"] += 1
        elif 0x30A0 <= ord(text) <= 0x30FF or 0x31F0 <= ord(text) <= 0x31FF:
            classes["katakana"] += 1
        elif 0x4E00 <= ord(text) <= 0x9FFF:
            classes["kanji, plane 1"] += 1
        elif lead == 0xA1:
            classes["full-width punctuation"] += 1
    minimum = {"plane 2, BMP (8F xx xx)": 20, "half-width katakana (8E xx)": 20}
    for name, count in classes.items():
        assert count >= minimum.get(name, 1), f"too few characters of class {name}: {count}"
    return lines, classes


def check_with_system_iconv(path):
    """Decodes the file with the iconv program too, when there is one."""
    iconv = shutil.which("iconv")
    if iconv is None:
        print("iconv program not found; skipped the comparison with it")
        return
    result = subprocess.run(
        [iconv, "-f", "EUC-JISX0213", "-t", "UTF-8", path], capture_output=True, check=True
    )
    assert result.stdout.decode("utf-8") == TEXT, "the system iconv decodes the file differently"
    print("the system iconv decodes the file to the same text")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.euc-jis-2004.txt")
    data = TEXT.encode("euc_jis_2004")
    lines, classes = check(data)
    with open(path, "wb") as f:
        f.write(data)
    check_with_system_iconv(path)
    print(f"{path}: {len(data)} bytes, {lines} lines")
    for name, count in classes.items():
        print(f"  {name}: {count}")


if __name__ == "__main__":
    main()
